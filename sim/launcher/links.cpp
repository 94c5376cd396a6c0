// SPDX-License-Identifier: MIT
#include "links.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int MAX_LINKS = 40; // as the kernel's own limit on a path's symlinks

} // namespace

fs::path final_target(const std::string &given, std::string &why)
{
    fs::path p = fs::absolute(given);
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::error_code ec;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            why = "cannot read the link " + p.string() + ": " + ec.message();
            return {};
        }
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    why = std::strerror(ELOOP);
    return {};
}

// SPDX-License-Identifier: MIT
#include "links.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Follows the last component of a path link by link to the name a file has, or would be created
// under. Links in the folders above it stay as they are. An empty result means failure, with `why`
// filled in.
constexpr int MAX_LINKS = 40; // as the kernel's own limit on a path's symlinks

} // namespace

fs::path final_target(const std::string &given, std::string &why, bool guarded)
{
    fs::path p = fs::absolute(given);
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        struct stat st {};
        // A missing name ends the walk too, so a dangling link yields its target.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        struct stat dir {};
        constexpr mode_t OPEN_STICKY = S_ISVTX | S_IWOTH;
        if (guarded && st.st_uid != geteuid() && stat(p.parent_path().c_str(), &dir) == 0 &&
            (dir.st_mode & OPEN_STICKY) == OPEN_STICKY && st.st_uid != dir.st_uid) {
            why = "the link " + p.string() + " is not followed: it lies in a sticky folder that everyone may write, "
                  "and neither you nor the folder's owner owns it (uid " + std::to_string(st.st_uid) + ")";
            return {};
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            why = "cannot read the link " + p.string() + ": " + ec.message();
            return {};
        }
        // A relative target counts from the link's own folder: /a/b pointing to c gives /a/c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    why = std::strerror(ELOOP);
    return {};
}

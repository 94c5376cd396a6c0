// SPDX-License-Identifier: MIT
#include "same_file.h"

#include "errors.h"
#include "flash_dump.h"
#include "links.h"

#include "trace/vcd.h"

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file the run reads or writes, by what the user gave.
struct run_file {
    std::string option; // "--compare", "the program's last argument"
    std::string path;
    bool written;
};

// The inputs first, then what is written (--state is both): in a pair, the
// later one is the one that writes.
std::vector<run_file> run_files(const mcusim_options &o)
{
    std::vector<run_file> files;
    auto add = [&](const std::string &option, const std::string &path, bool written) {
        if (!path.empty())
            files.push_back({option, path, written});
    };
    // The program and its image: the last argument, which the tool reads.
    if (!o.program.empty() && o.program[0].find('/') != std::string::npos)
        add("the program", o.program[0], false);
    if (o.program.size() >= 2)
        add("the program's last argument", o.program.back(), false);
    add("--image", o.image, false);
    add("--build-info", o.build_info_file, false);
    for (const std::string &swap : o.swaps)
        add("--swap", swap.substr(swap.rfind(':') + 1), false); // N:PATH:NEW, NEW absolute
    add("--preload", o.preload, false);
    add("--compare", o.compare, false);
    add("--state", o.state, true);
    add("--transcript", o.transcript, true);
    add("--wire", o.wire, true);
    add("--report", o.report, true);
    add("--vcd", o.vcd, true);
    if (!o.vcd.empty())
        add("--vcd's session", mcutrace::pvs_path(o.vcd), true);
    add("--timeline", o.timeline, true);
    if (o.dump_flash != flash_dump::STANDARD_OUTPUT)
        add("--dump-flash", o.dump_flash, true);
    return files;
}

// What makes a file the same as another: its device and inode, or, for one
// still to be made, its folder's and its name in it.
struct identity {
    dev_t dev;
    ino_t ino;
    std::string name;
    bool operator==(const identity &) const = default;
};

// None for what no run's output can destroy: a device, a FIFO, a folder,
// or a path whose folder is missing (it cannot be made).
std::optional<identity> identity_of(const std::string &given)
{
    std::string why;
    const fs::path path = final_target(given, why);
    if (path.empty())
        return std::nullopt;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? std::optional(identity{st.st_dev, st.st_ino, ""}) : std::nullopt;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || stat(path.parent_path().c_str(), &st) != 0)
        return std::nullopt;
    return identity{st.st_dev, st.st_ino, name.string()};
}

} // namespace

void refuse_same_files(const mcusim_options &o)
{
    const std::vector<run_file> files = run_files(o);
    std::vector<std::optional<identity>> ids;
    for (const run_file &f : files)
        ids.push_back(identity_of(f.path));
    for (size_t later = 0; later < files.size(); ++later) {
        if (!files[later].written || !ids[later])
            continue;
        for (size_t earlier = 0; earlier < later; ++earlier)
            if (ids[earlier] == ids[later])
                throw refusal(files[later].option + " '" + files[later].path + "' would overwrite " +
                              files[earlier].option + " '" + files[earlier].path + "': they are the same file");
    }
}

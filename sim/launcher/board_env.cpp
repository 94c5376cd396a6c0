// SPDX-License-Identifier: MIT
#include "board_env.h"


#include "board/line_rules.h"
#include "board/settings_table.h"
#include "board/state.h"
#include "shared/sim_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Turns the launcher's options into what the program under test is started with: a state file,
// empty logs, a list of settings, an environment and a command line. board_settings takes the
// lists that mcu_settings and open_logs produce, creates the files the settings point to and
// returns the complete list, which child_environment turns into NAME=value entries. Options that
// cannot be honoured and files that cannot be written end in an exception. read_state fetches the
// board's state back from the file that board_settings set up.
extern char **environ;

namespace {

std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, and flushing brings out errors
    // still held back by buffering, so this one test covers all three.
    if (!out.flush())
        throw setup_error("cannot write " + path.string());
}

// Nothing is escaped, so an item that holds a comma would read as two. {"0x51", "0x52"} becomes
// "0x51,0x52".
std::string join(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// The addresses that answer: the MCU of the family the build information
// names (as the tool reads it: the first 1,023 bytes, up to a zero byte),
// or, on a bare bench bus without one, every model's; less the absent ones.
std::string present_mcus(const mcusim_options &o)
{
    const mcusim::mcu_model *family = named_family(o);
    std::vector<std::string> present;
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        // A null family rules nobody out. When the named family's MCU is itself absent the list
        // ends up empty, which mcu_settings still passes on.
        if ((family && m != family) || std::find(o.absent.begin(), o.absent.end(), m->address) != o.absent.end())
            continue;
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        present.push_back(address);
    }
    return join(present);
}

// The variables of the settings that `wanted` picks, in the order first
// given, the values of a list joined.
settings_list variables(const std::vector<std::pair<const mcusim::board_setting *, std::string>> &given,
                        bool (*wanted)(const mcusim::board_setting &))
{
    settings_list settings;
    for (const auto &[row, value] : given) {
        if (!wanted(*row))
            continue;
        auto same = std::find_if(settings.begin(), settings.end(), [&](const auto &s) { return s.first == row->env; });
        if (same == settings.end())
            settings.emplace_back(row->env, value);
        else
            same->second += row->separator + value;
    }
    return settings;
}

bool a_model_row(const mcusim::board_setting &row)
{
    return mcusim::is_model_setting(row);
}

// The models' settings, in their variable's form now that the image is known.
std::vector<std::pair<const mcusim::board_setting *, std::string>> model_values(const mcusim_options &o,
                                                                                 const judged_image &image)
{
    std::vector<std::pair<const mcusim::board_setting *, std::string>> values;
    for (const auto &[row, value] : o.settings) {
        if (!a_model_row(*row))
            continue;
        char text[1024];
        if (!row->to_setting(value.c_str(), image.view(), text, sizeof text))
            throw usage_error(std::string(row->name) + ": " + text);
        values.emplace_back(row, text);
    }
    return values;
}

// A fresh board, or the one --state kept, made ready for a new run.
void create_state(const fs::path &path, const mcusim_options &o, kept_board *kept)
{
    std::string state(mcusim::board_state_size(), '\0');
    if (kept)
        state = kept->state();
    else
        mcusim::board_state_init(state.data());
    auto &header = *reinterpret_cast<mcusim::board_header *>(state.data());
    mcusim::board_state_new_run(&header);
    if (const mcusim::mcu_model *family = board_family(o, header, o.state))
        header.family = static_cast<uint8_t>(mcusim::model_index(family) + 1);
    if (o.given("--in-boot-loader"))
        mcusim::board_start_in_boot_loader(header);
    if (kept)
        kept->write_header(state);
    else
        write_file(path, state);
}

// The stand-ins the run offers: the built ones, or a copy without the missing.
fs::path standins_directory(const mcusim_options &o, const fs::path &built, const fs::path &run_dir)
{
    if (o.shell_missing.empty())
        return built;
    fs::path dir = run_dir / "standins";
    fs::create_directory(dir);
    // Links in the run's own folder leave the built directory untouched; a missing command simply
    // has no entry there.
    for (const char *name : mcusim::STANDIN_NAMES)
        if (std::find(o.shell_missing.begin(), o.shell_missing.end(), name) == o.shell_missing.end())
            fs::create_symlink(built / name, dir / name);
    return dir;
}

// A log file the program's processes append to: created empty before the run.
std::string fresh_log(const std::string &option, const std::string &path)
{
    // The path travels to the program in a variable, and an absolute one still holds after the
    // program changes its working directory.
    fs::path full = fs::absolute(path);
    // Truncating drops the lines of an earlier run, since the board itself opens its logs for
    // appending. An unusable path is also reported here, before the program starts.
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw usage_error(errno_text(option + ": cannot create " + path));
    ::close(fd);
    return full.string();
}

} // namespace

settings_list mcu_settings(const mcusim_options &o, const judged_image &image)
{
    settings_list mcus;
    if (o.build_info || !o.absent.empty())
        mcus.emplace_back(mcusim::ENV_MCUS, present_mcus(o));
    const settings_list board =
        variables(o.settings, [](const mcusim::board_setting &row) { return row.for_mcus && !a_model_row(row); });
    const settings_list models = variables(model_values(o, image), a_model_row);
    mcus.insert(mcus.end(), board.begin(), board.end());
    mcus.insert(mcus.end(), models.begin(), models.end());
    return mcus;
}

const mcusim::mcu_model *named_family(const mcusim_options &o)
{
    if (!o.build_info)
        return nullptr;
    const std::string &info = *o.build_info;
    // Bounds the search for a zero byte: 2,000 bytes without one give 1,023, and a zero at offset
    // 40 gives 40.
    const size_t window = std::min<size_t>(info.size(), 1023);
    return mcusim::model_of_board(info.data(), strnlen(info.data(), window));
}

// The family this run's board belongs to: the one the build information names, else the one the
// state remembers, else null. Two different families are an error, since the kept flash belongs to
// another MCU. `kept.family` must be 0 or a table index plus 1, as it is used to index the table
// unchecked.
const mcusim::mcu_model *board_family(const mcusim_options &o, const mcusim::board_header &kept,
                                      const std::string &file)
{
    const mcusim::mcu_model *named = named_family(o);
    const unsigned index = kept.family;
    const mcusim::mcu_model *was = index ? mcusim::mcu_models()[index - 1] : nullptr;
    if (named && was && named != was) {
        char why[256];
        std::snprintf(why, sizeof why,
                      "--state: %s keeps a '%s' board (its MCU at 0x%02x); the build information names '%s' "
                      "(0x%02x)",
                      file.c_str(), was->board_texts[0], was->address, named->board_texts[0], named->address);
        throw bad_input(why);
    }
    return named ? named : was;
}

// An empty path stands for a log nobody asked for; board_settings then leaves its variable out.
run_logs open_logs(const mcusim_options &o)
{
    return {o.transcript.empty() ? "" : fresh_log("--transcript", o.transcript),
            o.wire.empty() ? "" : fresh_log("--wire", o.wire)};
}

settings_list board_settings(const mcusim_options &o, const board_files &files, kept_board *kept,
                             const settings_list &mcus, const fs::path &standins, const run_logs &logs,
                             const std::string &trace_log)
{
    create_state(files.state(), o, kept);
    settings_list settings{{mcusim::ENV_STATE, kept ? kept->path() : files.state().string()}};
    if (o.build_info) {
        fs::path info = files.dir() / "halvern_build_info";
        write_file(info, *o.build_info);
        settings.emplace_back(mcusim::ENV_BUILD_INFO, info.string());
    }
    settings.insert(settings.end(), mcus.begin(), mcus.end());
    const settings_list board = variables(o.settings, [](const mcusim::board_setting &row) { return !row.for_mcus; });
    settings.insert(settings.end(), board.begin(), board.end());
    if (!o.swaps.empty()) {
        for (size_t k = 0; k < o.swap_copies.size(); ++k)
            if (o.swap_copies[k])
                write_file(files.dir() / (mcusim::SWAP_COPY_PREFIX + std::to_string(k)), *o.swap_copies[k]);
        settings.emplace_back(mcusim::ENV_SWAPS, join(o.swaps));
        settings.emplace_back(mcusim::ENV_BOARD_DIR, files.dir().string());
    }
    if (o.given("--shell"))
        settings.emplace_back(mcusim::ENV_STANDINS, standins_directory(o, standins, files.dir()).string());
    if (!logs.transcript.empty())
        settings.emplace_back(mcusim::ENV_TRANSCRIPT, logs.transcript);
    if (!logs.wire.empty())
        settings.emplace_back(mcusim::ENV_WIRE, logs.wire);
    if (!trace_log.empty())
        settings.emplace_back(mcusim::ENV_TRACE, trace_log);
    return settings;
}

// The state as the run left it. Without a kept board, a file that is missing, short or has the
// wrong header gives an empty string, so callers must test for that before they read a header from
// it.
std::string read_state(const board_files &files, const kept_board *kept)
{
    if (kept)
        return kept->read_now();
    std::ifstream in(files.state(), std::ios::binary);
    std::string state(mcusim::board_state_size(), '\0');
    in.read(state.data(), static_cast<std::streamsize>(state.size()));
    if (in.gcount() != static_cast<std::streamsize>(state.size()) ||
        !mcusim::board_state_check(state.data(), state.size()))
        return {};
    return state;
}

// With a runner the preload is the guest's alone: a host runner with a
// foreign library preloaded would not start, and the launcher's own
// LD_PRELOAD (host libraries) means nothing to the guest, so it is dropped.
std::vector<std::string> child_environment(const settings_list &settings, const fs::path &library, bool runner)
{
    std::vector<std::string> env;
    std::string preload = library.string();
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // Settings of an outer run must not leak into this board.
        if (entry.rfind(mcusim::ENV_PREFIX, 0) == 0)
            continue;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            // "LD_PRELOAD=" is 11 characters, so a longer entry has a value. With the library
            // /l.so, "LD_PRELOAD=/a.so" becomes "/l.so:/a.so": the board's library comes first, so
            // the loader finds its wrappers before another library's functions of the same name.
            if (entry.size() > 11 && !runner)
                preload += ":" + entry.substr(11);
            // The inherited entry is left out in either case; the combined one is added once,
            // after the loop.
            continue;
        }
        env.push_back(entry);
    }
    if (!runner)
        env.push_back("LD_PRELOAD=" + preload);
    for (const auto &[name, value] : settings)
        env.push_back(name + "=" + value);
    return env;
}

// Without a runner the program starts as given, with the preload in its environment. A runner must
// accept "-E NAME=VALUE" to set a variable for its guest. These words go after the runner's own
// arguments and before the program: {"run"} and {"tool", "-v"} give run -E LD_PRELOAD=/l.so tool
// -v.
std::vector<std::string> command_line(const mcusim_options &o, const fs::path &library)
{
    if (o.runner.empty())
        return o.program;
    std::vector<std::string> command = o.runner;
    command.push_back("-E");
    command.push_back("LD_PRELOAD=" + library.string());
    command.insert(command.end(), o.program.begin(), o.program.end());
    return command;
}

// SPDX-License-Identifier: MIT
// mcusim: runs a program against the simulated board and reports what the
// board's MCUs ended up with.
//
// The board is a state file in a private temporary directory, mapped by
// libmcusim.so in every process of the program; the launcher creates it,
// hands its settings to the library in MCUSIM_* variables, waits for the
// program and then reads the state back for the report.
#include "child.h"
#include "guard.h"
#include "kept_board.h"
#include "options.h"
#include "report.h"
#include "traces.h"

#include "board/line_rules.h"
#include "board/mcu_model.h"
#include "board/state.h"
#include "board/verdict.h"
#include "shared/sim_names.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP = 125;   // the board could not be set up
constexpr int EXIT_TIMEOUT = 124;
constexpr int SIGNAL_EXIT_BASE = 128;

struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The launcher will not run the program, or not report on it: it would be,
// or was, the host's real hardware that it met.
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

fs::path own_directory()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw setup_error("cannot find my own executable: " + ec.message());
    return self.parent_path();
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw setup_error("cannot write " + path.string());
}

// The image the flash is judged against: at most one byte more than the
// largest flash is read, which is enough to tell that it does not fit.
struct judged_image {
    bool known = false;
    std::vector<uint8_t> bytes;
    size_t size = 0;

    mcusim::launch_image view() const { return {known, bytes.data(), bytes.size(), size}; }
};

judged_image load_image(const mcusim_options &o)
{
    judged_image image;
    std::string path = o.image;
    if (path.empty()) {
        // By default the image is what the tool is given last, if that is a file.
        if (o.program.size() < 2)
            return image;
        struct stat st{};
        path = o.program.back();
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return image;
    }
    image.bytes.resize(mcusim::largest_flash() + 1);
    mcusim::launch_image view;
    char why[160];
    if (!mcusim::read_judged_image(path.c_str(), image.bytes.data(), image.bytes.size(), view, why, sizeof why)) {
        // One the launcher may not read is still rehearsed: the program may
        // have the rights, or meet the refusal the device gives; the flash
        // is then reported as written.
        if (o.image.empty())
            return {};
        throw usage_error("--image: cannot read '" + path + "': " + why);
    }
    image.bytes.resize(view.held);
    image.size = view.size;
    image.known = true;
    return image;
}

// The settings of the MCU models' own options, by variable.
std::vector<std::pair<std::string, std::string>> model_settings(const mcusim_options &o, const judged_image &image)
{
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto &[option, value] : o.model_values) {
        char text[1024];
        if (!option->to_setting(value.c_str(), image.view(), text, sizeof text))
            throw usage_error(std::string(option->name) + ": " + text);
        auto same = std::find_if(settings.begin(), settings.end(), [&](const auto &s) { return s.first == option->env; });
        if (same == settings.end())
            settings.emplace_back(option->env, text);
        else
            same->second += std::string(",") + text;
    }
    return settings;
}

std::string join(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// The stand-ins the run offers: the built ones, or a copy without the missing.
fs::path standins_directory(const mcusim_options &o, const fs::path &built, const fs::path &run_dir)
{
    if (o.shell_missing.empty())
        return built;
    fs::path dir = run_dir / "standins";
    fs::create_directory(dir);
    for (const char *name : mcusim::STANDIN_NAMES) {
        bool missing = false;
        for (const std::string &m : o.shell_missing)
            missing = missing || m == name;
        if (!missing)
            fs::create_symlink(built / name, dir / name);
    }
    return dir;
}

class board_files {
public:
    board_files()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mcusim.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw setup_error(errno_text("cannot create a directory from " + pattern));
        dir_ = name.data();
    }
    ~board_files()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    board_files(const board_files &) = delete;
    board_files &operator=(const board_files &) = delete;
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
};

// A fresh board, or the one --state kept.
void create_state(const fs::path &path, const mcusim_options &o)
{
    std::string state(mcusim::board_state_size(), '\0');
    mcusim::board_state_init(state.data());
    if (!o.state.empty())
        saved_board_load(o.state, state);
    if (o.in_boot_loader)
        mcusim::board_start_in_boot_loader(*reinterpret_cast<mcusim::board_header *>(state.data()));
    write_file(path, state);
}

// The state as the program left it; empty when it is damaged.
std::string read_state(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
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
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &settings,
                                           const fs::path &library, bool runner)
{
    std::vector<std::string> env;
    std::string preload = library.string();
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // Settings of an outer run must not leak into this board.
        if (entry.rfind(mcusim::ENV_PREFIX, 0) == 0)
            continue;
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            if (entry.size() > 11 && !runner)
                preload += ":" + entry.substr(11);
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

// RUNNER... -E LD_PRELOAD=LIB PROGRAM ARGS, or the program itself.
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

std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

// The addresses that answer: the MCU of the family the build information
// names (as the tool reads it: the first 1,023 bytes, up to a zero byte),
// or, on a bare bench bus without one, every model's; less the absent ones.
std::string present_mcus(const mcusim_options &o)
{
    const mcusim::mcu_model *family = nullptr;
    if (o.build_info) {
        const std::string &info = *o.build_info;
        const size_t window = std::min<size_t>(info.size(), 1023);
        family = mcusim::model_of_board(info.data(), strnlen(info.data(), window));
    }
    std::vector<std::string> present;
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        if ((family && m != family) || std::find(o.absent.begin(), o.absent.end(), m->address) != o.absent.end())
            continue;
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        present.push_back(address);
    }
    return join(present);
}

// A log file the program's processes append to: created empty before the run.
std::string fresh_log(const std::string &option, const std::string &path)
{
    // Absolute, so that a program that changes directory still finds it.
    fs::path full = fs::absolute(path);
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw usage_error(errno_text(option + ": cannot create " + path));
    ::close(fd);
    return full.string();
}

int run(const mcusim_options &o)
{
    const judged_image image = load_image(o);
    const auto model_values = model_settings(o, image);
    // The same MCUs on the virtual device: its responder takes these settings.
    if (o.print_mcu_settings) {
        std::vector<std::pair<std::string, std::string>> mcus;
        if (o.build_info || !o.absent.empty())
            mcus.emplace_back(mcusim::ENV_MCUS, present_mcus(o));
        if (!o.faults.empty())
            mcus.emplace_back(mcusim::ENV_FAULTS, join(o.faults));
        if (o.in_boot_loader)
            mcus.emplace_back(mcusim::ENV_IN_BOOT_LOADER, "1");
        mcus.insert(mcus.end(), model_values.begin(), model_values.end());
        for (const auto &[name, value] : mcus)
            std::cout << name << "=" << value << "\n";
        return 0;
    }

    fs::path dir = own_directory();
    fs::path library = o.preload.empty() ? dir / mcusim::LIBRARY_NAME : fs::absolute(o.preload);
    fs::path built_standins = dir / "standins";
    if (access(library.c_str(), R_OK) != 0)
        throw setup_error(errno_text("cannot find " + library.string()));
    // A program the library cannot go into would meet the host instead of the board.
    if (std::string why = preload_mismatch(o.program[0], library.string()); !why.empty())
        throw refusal(why);

    // Every output is checked before the program runs, not after.
    // (Close-on-exec: the program's own descriptors stay as on the device.)
    int report_fd = -1;
    if (!o.report.empty()) {
        report_fd = ::open(o.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (report_fd < 0)
            throw usage_error(errno_text("--report: cannot create " + o.report));
    }

    // Opening an output can wait (a FIFO without a reader): before the
    // launcher holds off signals, so that it can still be ended.
    const std::string transcript = o.transcript.empty() ? "" : fresh_log("--transcript", o.transcript);
    const std::string wire = o.wire.empty() ? "" : fresh_log("--wire", o.wire);

    // From here to the end of the run an interrupt is passed on to the
    // program (see run_program) or waits until the board is cleared away;
    // nothing up to the program's start can block.
    sigset_t program_mask, stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &program_mask);

    board_files files;
    fs::path state = files.dir() / "board";
    create_state(state, o);

    std::vector<std::pair<std::string, std::string>> settings{{mcusim::ENV_STATE, state.string()}};
    if (o.build_info) {
        fs::path info = files.dir() / "halvern_build_info";
        write_file(info, *o.build_info);
        settings.emplace_back(mcusim::ENV_BUILD_INFO, info.string());
    }
    if (o.no_bus)
        settings.emplace_back(mcusim::ENV_NO_BUS, "1");
    if (o.build_info || !o.absent.empty())
        settings.emplace_back(mcusim::ENV_MCUS, present_mcus(o));
    if (!o.faults.empty())
        settings.emplace_back(mcusim::ENV_FAULTS, join(o.faults));
    settings.insert(settings.end(), model_values.begin(), model_values.end());
    if (o.clock_start)
        settings.emplace_back(mcusim::ENV_CLOCK_START, std::to_string(*o.clock_start));
    if (!o.clock_backs.empty())
        settings.emplace_back(mcusim::ENV_CLOCK_BACK, join(o.clock_backs));
    if (!o.swaps.empty()) {
        for (size_t k = 0; k < o.swap_copies.size(); ++k)
            if (o.swap_copies[k])
                write_file(files.dir() / (mcusim::SWAP_COPY_PREFIX + std::to_string(k)), *o.swap_copies[k]);
        settings.emplace_back(mcusim::ENV_SWAPS, join(o.swaps));
        settings.emplace_back(mcusim::ENV_BOARD_DIR, files.dir().string());
    }
    if (!o.signals.empty())
        settings.emplace_back(mcusim::ENV_SIGNALS, join(o.signals));
    if (!o.power_cut.empty())
        settings.emplace_back(mcusim::ENV_POWER_CUT, o.power_cut);
    if (o.real_time)
        settings.emplace_back(mcusim::ENV_REAL_TIME, "1");
    if (o.shell) {
        settings.emplace_back(mcusim::ENV_SHELL, "1");
        settings.emplace_back(mcusim::ENV_STANDINS, standins_directory(o, built_standins, files.dir()).string());
    }
    if (o.shell_echo)
        settings.emplace_back(mcusim::ENV_SHELL_ECHO, "1");
    if (!transcript.empty())
        settings.emplace_back(mcusim::ENV_TRANSCRIPT, transcript);
    if (!wire.empty())
        settings.emplace_back(mcusim::ENV_WIRE, wire);
    const fs::path trace_log = files.dir() / "trace";
    if (trace_wanted(o))
        settings.emplace_back(mcusim::ENV_TRACE, trace_start(o, trace_log));

    const outcome result = run_program(command_line(o, library),
                                       child_environment(settings, library, !o.runner.empty()), o.timeout, program_mask);
    if (result.how == outcome::not_hidden)
        throw refusal(result.why);
    if (result.how == outcome::not_run) {
        std::cerr << "mcusim: cannot run " << o.program[0] << ": " << std::strerror(result.code) << "\n";
        return result.code == ENOENT ? 127 : 126;
    }

    const std::string board = read_state(state);
    if (board.empty())
        throw setup_error("the board's state file " + state.string() + " is damaged");
    // However the program ended, the device is as it left it.
    if (!o.state.empty())
        saved_board_store(o.state, board);
    const auto &header = *reinterpret_cast<const mcusim::board_header *>(board.data());
    if (header.loaded == 0)
        throw refusal("the simulated board was never loaded into " + o.program[0] + " (" + library.string() +
                          "): it ran on the host itself, and there is nothing to report");

    std::string report;
    switch (result.how) {
    case outcome::exited: report = "exit " + std::to_string(result.code) + "\n"; break;
    case outcome::signalled:
        report = header.power_cut ? "power cut\n" : "signal " + signal_name(result.code) + "\n";
        break;
    case outcome::timed_out: report = "timeout\n"; break;
    case outcome::not_run:
    case outcome::not_hidden: break;
    }
    report += board_report(header, image.view());
    if (report_fd >= 0) {
        const bool written = ::write(report_fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::close(report_fd);
        if (!written)
            throw setup_error("cannot write the report to " + o.report);
    } else {
        std::cerr << report << std::flush;
    }
    // What the board saw, drawn and compared once the program has gone.
    if (trace_wanted(o))
        if (const int verdict = trace_finish(o, trace_log); verdict >= 0)
            return verdict;
    switch (result.how) {
    case outcome::exited: return result.code;
    case outcome::signalled: return SIGNAL_EXIT_BASE + result.code;
    case outcome::timed_out: return EXIT_TIMEOUT;
    case outcome::not_run:
    case outcome::not_hidden: break;
    }
    return EXIT_SETUP;
}

} // namespace

int main(int argc, char **argv)
{
    // A reader of the launcher's output that goes away only makes its writes
    // fail. Signals are held off only once the board exists (see run).
    signal(SIGPIPE, SIG_IGN);
    try {
        mcusim_options o = parse_options(argc, argv);
        if (o.help) {
            std::cout << mcusim_usage();
            return 0;
        }
        if (o.version) {
            std::cout << "mcusim (mcuflash) " MCUSIM_VERSION "\n";
            return 0;
        }
        return run(o);
    } catch (const usage_error &e) {
        std::cerr << "mcusim: " << e.what() << "\nTry 'mcusim --help'.\n";
        return EXIT_USAGE;
    } catch (const refusal &e) {
        std::cerr << "mcusim: " << e.what() << "\n";
        return EXIT_USAGE;
    } catch (const setup_error &e) {
        std::cerr << "mcusim: " << e.what() << "\n";
        return EXIT_SETUP;
    } catch (const std::exception &e) {
        std::cerr << "mcusim: " << e.what() << "\n";
        return EXIT_SETUP;
    }
}

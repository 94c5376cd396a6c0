// SPDX-License-Identifier: MIT
// mcusim: runs a program against the simulated board and reports what the
// board's MCUs ended up with.
//
// The board is a state file in a private temporary directory, mapped by
// libmcusim.so in every process of the program; the launcher creates it,
// hands its settings to the library in MCUSIM_* variables, waits for the
// program and then reads the state back for the report.
#include "board_env.h"
#include "child.h"
#include "errors.h"
#include "guard.h"
#include "judged_image.h"
#include "kept_board.h"
#include "options.h"
#include "report.h"
#include "traces.h"

#include "board/state.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP = 125;   // the board could not be set up
constexpr int EXIT_TIMEOUT = 124;
constexpr int SIGNAL_EXIT_BASE = 128;

// The library the program gets, and the stand-ins built beside the launcher.
struct board_parts {
    fs::path library;
    fs::path standins;
};

board_parts find_parts(const mcusim_options &o)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw setup_error("cannot find my own executable: " + ec.message());
    const fs::path dir = self.parent_path();
    board_parts parts{o.preload.empty() ? dir / mcusim::LIBRARY_NAME : fs::absolute(o.preload), dir / "standins"};
    if (access(parts.library.c_str(), R_OK) != 0)
        throw setup_error("cannot find " + parts.library.string() + ": " + std::strerror(errno));
    // A program the library cannot go into would meet the host instead of the board.
    if (std::string why = preload_mismatch(o.program[0], parts.library.string()); !why.empty())
        throw refusal(why);
    return parts;
}

// From here to the end of the run an interrupt is passed on to the program
// (see run_program) or waits until the board is cleared away; nothing up to
// the program's start can block. Returns the mask the program starts with.
sigset_t hold_stop_signals()
{
    sigset_t program_mask, stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &program_mask);
    return program_mask;
}

// The board the program left; refused when it never had the library.
std::string board_after(const mcusim_options &o, const board_files &files, const fs::path &library)
{
    std::string board = read_state(files);
    if (board.empty())
        throw setup_error("the board's state file " + files.state().string() + " is damaged");
    // However the program ended, the device is as it left it.
    if (!o.state.empty())
        saved_board_store(o.state, board);
    if (reinterpret_cast<const mcusim::board_header *>(board.data())->loaded == 0)
        throw refusal("the simulated board was never loaded into " + o.program[0] + " (" + library.string() +
                      "): it ran on the host itself, and there is nothing to report");
    return board;
}

int exit_status(const outcome &result)
{
    switch (result.how) {
    case outcome::exited: return result.code;
    case outcome::signalled: return SIGNAL_EXIT_BASE + result.code;
    case outcome::timed_out: return EXIT_TIMEOUT;
    case outcome::not_run: return result.code == ENOENT ? 127 : 126;
    case outcome::not_hidden: break;
    }
    return EXIT_SETUP;
}

int run(const mcusim_options &o)
{
    const judged_image image = load_image(o);
    const settings_list mcus = mcu_settings(o, image);
    // The same MCUs on the virtual device: its responder takes these settings.
    if (o.print_mcu_settings) {
        for (const auto &[name, value] : mcus)
            std::cout << name << "=" << value << "\n";
        return 0;
    }

    // Every output is checked before the program runs, not after; opening
    // one can wait, so before the launcher holds off signals.
    const board_parts parts = find_parts(o);
    report_output report(o.report);
    const run_logs logs = open_logs(o);
    const sigset_t program_mask = hold_stop_signals();
    board_files files;
    const settings_list settings = board_settings(o, files, mcus, parts.standins, logs);

    const outcome result = run_program(command_line(o, parts.library),
                                       child_environment(settings, parts.library, !o.runner.empty()), o.timeout,
                                       program_mask);
    if (result.how == outcome::not_hidden)
        throw refusal(result.why);
    if (result.how == outcome::not_run) {
        std::cerr << "mcusim: cannot run " << o.program[0] << ": " << std::strerror(result.code) << "\n";
        return exit_status(result);
    }

    const std::string board = board_after(o, files, parts.library);
    const std::string said =
        run_report(result, *reinterpret_cast<const mcusim::board_header *>(board.data()), image.view());
    report.write(said);
    // What the board saw, drawn and compared once the program has gone.
    if (trace_wanted(o))
        if (const int verdict = trace_finish(o, files.trace_log(), said, image.known ? image.size : 0); verdict >= 0)
            return verdict;
    return exit_status(result);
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

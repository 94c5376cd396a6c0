// SPDX-License-Identifier: MIT
// mcusim: runs a program against the simulated board and reports what the
// board's MCUs ended up with.
//
// The board is a state file, mapped by libmcusim.so in every process of the
// program: in a private temporary directory, or the one --state keeps. The
// launcher creates it, hands its settings to the library in MCUSIM_*
// variables, waits for the program and then reads the state back for the
// report.
#include "board_env.h"
#include "child.h"
#include "errors.h"
#include "flash_dump.h"
#include "guard.h"
#include "judged_image.h"
#include "kept_board.h"
#include "options.h"
#include "report.h"
#include "same_file.h"
#include "stragglers.h"
#include "traces.h"

#include "board/state.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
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
std::string board_after(const mcusim_options &o, const board_files &files, const kept_board *kept,
                        const fs::path &library)
{
    std::string board = read_state(files, kept);
    if (board.empty())
        throw setup_error("the board's state file " + (kept ? kept->path() : files.state().string()) +
                          " is damaged");
    if (reinterpret_cast<const mcusim::board_header *>(board.data())->loaded == 0)
        throw refusal("the simulated board was never loaded into " + o.program[0] + " (" + library.string() +
                      "): it ran on the host itself, and there is nothing to report");
    return board;
}

const mcusim::board_header &header_of(const std::string &state)
{
    return *reinterpret_cast<const mcusim::board_header *>(state.data());
}

// --state FILE without a program: the kept board as it is, and its flash.
int show_kept_board(const mcusim_options &o, const judged_image &image)
{
    kept_board kept(o.state, kept_board::for_reading);
    const mcusim::mcu_model *family = board_family(o, header_of(kept.state()), o.state);
    const flash_dump dump(o.dump_flash, family);
    report_output report(o.report);
    report.write(kept_report(header_of(kept.state()), image.view()));
    dump.write(header_of(kept.state()));
    return 0;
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
    // Before any output is created or truncated.
    refuse_same_files(o);
    if (o.program.empty())
        return show_kept_board(o, image);

    // Every output is checked, and every input read, before the program
    // runs, not after; opening one can wait, so before the launcher holds
    // off signals.
    const board_parts parts = find_parts(o);
    report_output report(o.report);
    const run_logs logs = open_logs(o);
    const trace_inputs traces = trace_prepare(o);
    // A second run on the same kept board waits here for the first to end.
    std::optional<kept_board> kept;
    if (!o.state.empty())
        kept.emplace(o.state, kept_board::for_run);
    mcusim::board_header fresh{};
    const mcusim::mcu_model *family = board_family(o, kept ? header_of(kept->state()) : fresh, o.state);
    const flash_dump dump(o.dump_flash, family);
    board_files files;
    const sigset_t program_mask = hold_stop_signals();
    const settings_list settings =
        board_settings(o, files, kept ? &*kept : nullptr, mcus, parts.standins, logs,
                       trace_wanted(o) ? trace_start(o, files.trace_log()) : std::string());
    files.watch_board(kept ? kept->path() : files.state().string());

    // The run is the program and all it starts: what leaves its group ends
    // with it too, before the board is read and its lock let go.
    adopt_orphans();
    const outcome result = run_program(command_line(o, parts.library),
                                       child_environment(settings, parts.library, !o.runner.empty()), o.timeout,
                                       program_mask, files.keeper_channel());
    files.program_ended();
    const std::vector<std::string> stragglers = end_descendants(files.keeper_pid());
    if (result.how == outcome::not_hidden)
        throw refusal(result.why);
    if (result.how == outcome::not_run) {
        std::cerr << "mcusim: cannot run " << o.program[0] << ": " << std::strerror(result.code) << "\n";
        return exit_status(result);
    }

    const std::string board = board_after(o, files, kept ? &*kept : nullptr, parts.library);
    const mcusim::run_verdict verdict = run_judge(result, header_of(board), image.view());
    const std::string said = run_report(verdict, header_of(board), o) + stragglers_line(stragglers);
    report.write(said);
    dump.write(header_of(board));
    // The board is safe from here on: a signal ends the launcher at once,
    // and the keeper clears the folder away.
    sigprocmask(SIG_SETMASK, &program_mask, nullptr);
    // What the board saw, drawn and compared once the program has gone.
    if (trace_wanted(o))
        if (const int compared = trace_finish(o, traces, files.trace_log(), verdict, said, image.known ? image.size : 0);
            compared >= 0)
            return compared;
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
    } catch (const bad_input &e) {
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

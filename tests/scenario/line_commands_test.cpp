// SPDX-License-Identifier: MIT
// A control line the tool could not set is never a success. A line command
// that did not complete (killed by a signal, not runnable, system() itself
// failing) runs again, three runs at most; after the third the tool says
// so, goes on with every remaining step and ends with status 1. Other exit
// statuses are not examined, and progress commands run once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"
#include "invariant.h"

using scenario::bytes;
using scenario::family;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

class LineCommands : public ::testing::TestWithParam<const family *> {};

// Both families end on this command: while it has not completed the MCU
// stays in its boot loader.
const std::string release = "gpio c mcu-download";
const std::string progress_0 = "ubus send zrt '{ \"mcu_flash\": 0}'";

std::string did_not_complete(const std::string &command)
{
    return messages::say(messages::COMMAND_NOT_COMPLETE, command.c_str());
}

// The model's events with the last run of `command` made `runs` runs.
std::vector<std::string> with_runs(std::vector<std::string> events, const std::string &command, size_t runs)
{
    for (size_t i = events.size(); i-- > 0;) {
        if (events[i] == "cmd " + command) {
            events.insert(events.begin() + static_cast<long>(i), runs - 1, events[i]);
            break;
        }
    }
    return events;
}

size_t count(const std::vector<std::string> &events, const std::string &event)
{
    size_t n = 0;
    for (const std::string &e : events)
        n += e == event;
    return n;
}

TEST_P(LineCommands, ACommandThatDidNotCompleteRunsAgain)
{
    const family &f = *GetParam();
    const std::string download_held = scenario::replaced(f.released, "mcu-download=c", "mcu-download=w");
    const struct {
        const char *name;
        std::vector<std::string> fates; // --command-fate rules
        size_t runs;                    // of the command the rules name
        bool completed;                 // within those runs
        size_t fates_struck;
    } cases[] = {
        {"killed by a hang-up once", {release + ":1:HUP"}, 2, true, 1},
        {"killed on every run", {release + ":*:HUP"}, 3, false, 3},
        {"killed twice, the third run completes", {release + ":1:TERM", release + ":2:KILL"}, 3, true, 2},
        {"not found once", {release + ":1:127"}, 2, true, 1},
        {"not executable once", {release + ":1:126"}, 2, true, 1},
        {"system() fails once", {release + ":1:-1/EAGAIN"}, 2, true, 1},
        {"system() fails on every run", {release + ":*:-1/ENOMEM"}, 3, false, 3},
        // A shell that forks the command (dash, bash) reports its death by
        // signal N as 128 + N.
        {"the shell reports a hang-up once", {release + ":1:129"}, 2, true, 1},
        {"the shell reports a kill on every run", {release + ":*:137"}, 3, false, 3},
        {"the shell reports signal 64 once", {release + ":1:192"}, 2, true, 1},
        // Ran to its end: its own trouble is the device's to report.
        {"exit status 1", {release + ":1:1"}, 1, true, 1},
        {"exit status 128", {release + ":1:128"}, 1, true, 1},
        {"exit status 193", {release + ":1:193"}, 1, true, 1},
        {"exit status 255", {release + ":1:255"}, 1, true, 1},
    };
    for (const auto &c : cases) {
        workdir dir;
        const bytes image = f.image(150, 31);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected want = f.run({path, image}, {});
        std::vector<std::string> sim = f.board();
        for (const std::string &fate : c.fates)
            sim.insert(sim.end(), {"--command-fate", fate});
        const run_result r = scenario::run(sim, {path});

        EXPECT_EQ(r.status, c.completed ? 0 : 1) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, want.out) << c.name;
        EXPECT_EQ(r.err, c.completed ? "" : did_not_complete(release)) << c.name;
        EXPECT_EQ(r.lines(), c.completed ? f.released : download_held) << c.name;
        EXPECT_EQ(f.flash(r), c.completed ? want.flash : f.lacks("the MCU is left in its boot loader")) << c.name;
        EXPECT_EQ(r.events({"fate"}).size(), c.fates_struck) << c.name;
        scenario::expect_events(f.observed(r, path), with_runs(want.events, release, c.runs), c.name);
        invariant::expect_sound(r, f, c.name);
    }
}

// Progress commands run once, whatever becomes of them.
TEST_P(LineCommands, AProgressCommandIsNeverRunAgain)
{
    const family &f = *GetParam();
    for (const std::string &fate :
         std::vector<std::string>{progress_0 + ":1:HUP", progress_0 + ":1:127", "/sbin/signal-led.sh -mcu 0:1:-1"}) {
        workdir dir;
        const bytes image = f.image(150, 32);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected want = f.run({path, image}, {});
        const run_result r = scenario::run(with(f.board(), {"--command-fate", fate}), {path});
        EXPECT_EQ(r.status, 0) << fate << "\n" << r.err;
        EXPECT_EQ(r.out, want.out) << fate;
        EXPECT_EQ(r.err, "") << fate;
        EXPECT_EQ(r.events({"fate"}).size(), 1u) << fate;
        scenario::expect_events(f.observed(r, path), want.events, fate);
        EXPECT_EQ(f.flash(r), want.flash) << fate;
    }
}

// A Ctrl-C (SIGINT) or a quit (SIGQUIT) that ends a command still ends the
// tool by the same signal, whether the command died of it or its shell
// reported it as 128 + N, and the command is not run again.
TEST_P(LineCommands, InterruptStillEndsTheRun)
{
    const family &f = *GetParam();
    const struct {
        std::string fate;
        int sig;
        const char *report;
    } cases[] = {
        {release + ":1:INT", SIGINT, "signal SIGINT"},
        {release + ":1:130", SIGINT, "signal SIGINT"},
        {release + ":1:131", SIGQUIT, "signal SIGQUIT"},
        {progress_0 + ":1:130", SIGINT, "signal SIGINT"},
    };
    for (const auto &c : cases) {
        workdir dir;
        const std::string path = dir.file("image.bin", f.image(150, 33));
        const run_result r = scenario::run(with(f.board(), {"--command-fate", c.fate}), {path});
        const std::string command = c.fate.substr(0, c.fate.rfind(':', c.fate.rfind(':') - 1));
        EXPECT_EQ(r.status, 128 + c.sig) << c.fate << "\n" << r.err;
        EXPECT_EQ(scenario::split_lines(r.report).at(0), c.report) << c.fate;
        EXPECT_EQ(count(r.events({"cmd"}), "cmd " + command), 1u) << c.fate;
        // qemu-user says so when its program dies of a signal that dumps core.
        const bool runner_says = scenario::foreign_runner() && c.sig == SIGQUIT;
        EXPECT_EQ(r.err, runner_says ? "qemu: uncaught target signal 3 (Quit) - core dumped\n" : "") << c.fate;
    }
}

// The measured fault, played for real: a hang-up to the tool's process
// group while the shell runs `gpio c mcu-download` kills the command (the
// tool outlives it), so the line is released only by the command's second run.
TEST_P(LineCommands, HangUpToTheGroupWhileTheReleaseRuns)
{
    const family &f = *GetParam();
    workdir dir;
    const bytes image = f.image(150, 34);
    const std::string path = dir.file("image.bin", image);
    const scenario::expected want = f.run({path, image}, {});
    size_t nth = 0; // the release is the last gpio call
    for (const std::string &event : want.events)
        nth += event.starts_with("cmd gpio ");
    for (const bool every : {false, true}) {
        const std::string hook = "gpio:" + std::to_string(nth) + (every ? "+" : "") + ":kill -HUP 0";
        const run_result r = scenario::run(with(f.board(), {"--shell"}), {path},
                                           {.wrapper = "MCUSIM_STANDIN_RUN='" + hook + "' exec \"$@\""});
        EXPECT_EQ(r.status, every ? 1 : 0) << hook << "\n" << r.err;
        EXPECT_EQ(r.out, want.out) << hook;
        EXPECT_EQ(r.err, every ? did_not_complete(release) : "") << hook;
        EXPECT_EQ(count(r.events({"exec"}), "exec gpio [c] [mcu-download]"), every ? 3u : 2u) << hook;
        EXPECT_EQ(f.flash(r), every ? f.lacks("the MCU is left in its boot loader") : want.flash) << hook;
        invariant::expect_sound(r, f, hook);
    }
}

// A command that never ends holds the run: the tool waits for it, as for
// every command. An update agent bounds the run (here coreutils' timeout,
// which ends the tool and the command's process group) and runs it once
// more, which flashes the kept board: a gpio call that hangs with
// mcu-download asserted, or a progress report whose ubus client waits for a
// bus daemon that is gone.
TEST_P(LineCommands, AHungCommandBoundedThenRunAgain)
{
    const family &f = *GetParam();
    workdir dir;
    const bytes image = f.image(150, 36);
    const std::string path = dir.file("image.bin", image);
    const std::string hold = scenario::replaced(scenario::lines::never, "mcu-download=-", "mcu-download=w");
    const struct {
        const char *hang;    // the stand-in call that never ends
        const char *command; // its command line
    } hangs[] = {
        // After the transfer, before the reset that starts the new image.
        {&f == &scenario::qe ? "gpio:5" : "gpio:2", &f == &scenario::qe ? "gpio c mcu-watchdog" : "gpio w mcu-reset"},
        {"ubus:2", nullptr},
    };
    for (const auto &h : hangs) {
        const std::string state = dir.path() + "/state";
        std::filesystem::remove(state);
        const std::vector<std::string> board = with(f.board(), {"--state", state, "--shell"});
        // The bound only has to outlast the way to the hang, a few commands:
        // generous on a loaded machine.
        const std::string marker = dir.path() + "/hung";
        const run_result bounded =
            scenario::run(board, {path},
                          {.wrapper = "MCUSIM_STANDIN_RUN='" + std::string(h.hang) + ":touch " + marker +
                                      "; sleep 600' exec timeout 4 \"$@\""});
        EXPECT_EQ(bounded.status, 124) << h.hang << "\n" << bounded.err;
        EXPECT_TRUE(std::filesystem::remove(marker)) << h.hang << ": the hang was not reached";
        const std::vector<std::string> commands = bounded.events({"cmd"});
        ASSERT_FALSE(commands.empty()) << h.hang;
        if (h.command) {
            EXPECT_EQ(commands.back(), "cmd " + std::string(h.command)) << h.hang;
        } else {
            EXPECT_EQ(commands.back(), "cmd ubus send zrt '{ \"mcu_flash\": 33}'") << h.hang;
        }
        EXPECT_NE(f.flash(bounded).find(" lacks image: "), std::string::npos) << h.hang << ": " << f.flash(bounded);
        EXPECT_NE(bounded.lines().find("mcu-download=w"), std::string::npos) << h.hang << ": " << bounded.lines();

        const run_result again = scenario::run(board, {path});
        EXPECT_EQ(again.status, 0) << h.hang << "\n" << again.err;
        EXPECT_EQ(again.err, "") << h.hang;
        EXPECT_EQ(f.flash(again), f.holds(image.size())) << h.hang;
        EXPECT_EQ(again.lines(), f.released) << h.hang;
    }
}

// A device without a gpio command: each line command runs three times and
// gets its line; the run fails.
TEST_P(LineCommands, NoGpioCommandOnTheDevice)
{
    const family &f = *GetParam();
    workdir dir;
    const bytes image = f.image(150, 35);
    const std::string path = dir.file("image.bin", image);
    const run_result r = scenario::run(with(f.board(), {"--shell-missing", "gpio"}), {path});
    const std::string not_found = "sh: 1: gpio: not found\n";
    auto failed = [&](const std::vector<const char *> &commands) {
        std::string err;
        for (const char *command : commands)
            err += not_found + not_found + not_found + did_not_complete(command);
        return err;
    };
    EXPECT_EQ(r.status, 1);
    if (&f == &scenario::qe) {
        // Without its pulse the MCU never starts its boot loader: fatal at once.
        EXPECT_EQ(r.err, failed({"gpio w mcu-download", "gpio w mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset"}) +
                             messages::say(messages::READ_FAILED, scenario::qe_protocol::BOOT_VERSION.label,
                                           "No such device or address") +
                             messages::say(messages::BOOT_VERSION_UNKNOWN, "No such device or address"));
    } else {
        EXPECT_EQ(r.err, failed({"gpio w mcu-download", "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"}));
    }
    EXPECT_EQ(r.lines(), scenario::lines::never);
    EXPECT_EQ(f.flash(r), f.untouched());
}

INSTANTIATE_TEST_SUITE_P(Families, LineCommands, ::testing::ValuesIn(scenario::families), scenario::family_name);

} // namespace

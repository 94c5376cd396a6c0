// SPDX-License-Identifier: MIT
// The same run under every shell a device may have as /bin/sh. The gpio
// process alone is killed (not the shell that runs it) at each control-line
// command: Debian's dash forks the command and reports its death as exit
// status 128 + N, bash, mksh and busybox ash exec it and die of the signal
// themselves. Either way the command did not complete: killed once, it runs
// again and the run ends with the image held; killed on all three runs, the
// tool says so and ends with status 1. The outcome is the one a kill that
// system() sees as such gives (--command-fate), under every shell.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <ostream>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "invariant.h"

using scenario::bytes;
using scenario::family;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

struct shell {
    const char *name;
    const char *path;
    bool reports_kills; // forks the command, and says how it died on stderr
};

const shell shells[] = {
    {"dash", "/bin/dash", true},
    {"bash", "/bin/bash", false},
    {"busybox_ash", "/bin/busybox", false},
    {"mksh", "/bin/mksh", false},
};

// Printed by name: GoogleTest would print the pointer, a different one each build.
void PrintTo(const shell *sh, std::ostream *os)
{
    *os << sh->name;
}

// What a forking shell writes on stderr when its command dies of `signal`.
std::string shell_words(const shell &sh, const std::string &signal)
{
    if (!sh.reports_kills)
        return "";
    return signal == "KILL" ? "Killed\n" : "Hangup\n";
}

// What the board saw of a run: the commands given, the lines they changed,
// the bus, the MCUs, the waits and the log (not the stand-ins' calls, which
// only a run through a shell has, nor a fate rule's).
std::vector<std::string> board_events(const run_result &r)
{
    return r.events({"cmd", "line", "smbus-read", "smbus-write", "write", "mcu", "wait", "syslog", "time"});
}

// --shell=/bin/sh starts the shell as the C library's own system() does
// under a bare --shell: the same transcript, the stand-ins' signal masks
// included, and the same ending.
TEST(ShellOfOurOwn, AsTheCLibraryStartsIt)
{
    for (const family *f : scenario::families) {
        workdir dir;
        const std::string path = dir.file("image.bin", f->image(150, 37));
        const run_result glibc = scenario::run(with(f->board(), {"--shell"}), {path});
        const run_result own = scenario::run(with(f->board(), {"--shell=/bin/sh"}), {path});
        EXPECT_EQ(own.status, 0) << f->name << "\n" << own.err;
        EXPECT_EQ(own.out, glibc.out) << f->name;
        EXPECT_EQ(own.err, glibc.err) << f->name;
        EXPECT_EQ(own.report, glibc.report) << f->name;
        scenario::expect_events(own.events(), glibc.events(), f->name);
        EXPECT_FALSE(own.events({"standin"}).empty()) << f->name;
    }
}

// Whether a stand-in's call ran with SIGQUIT ignored, as busybox's ash
// starts its commands (the rest of the mask is the C library's, or a
// runner's).
bool ignores_quit(const std::string &standin)
{
    const size_t mask = standin.find("SigIgn ");
    if (mask == std::string::npos)
        return false;
    const unsigned long long ignored = std::stoull(standin.substr(mask + 7, 16), nullptr, 16);
    return (ignored >> (SIGQUIT - 1)) & 1;
}

// A bare --shell, or an option that implies it, keeps the shell given:
// the stand-ins still run under busybox's ash, whose SIGQUIT is ignored.
TEST(ShellOfOurOwn, ABareShellKeepsThePathGiven)
{
    const family &f = *scenario::families[0];
    workdir dir;
    const std::string path = dir.file("image.bin", f.image(150, 38));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--shell=/bin/busybox", "--shell"},
          std::vector<std::string>{"--shell=/bin/busybox", "--shell-missing", "ubus"}}) {
        const run_result r = scenario::run(with(f.board(), options), {path});
        ASSERT_FALSE(r.events({"standin"}).empty()) << options.back();
        EXPECT_TRUE(ignores_quit(r.events({"standin"}).at(0))) << options.back() << ": " << r.events({"standin"}).at(0);
    }
}

class Shells : public ::testing::TestWithParam<std::tuple<const shell *, const family *>> {};

TEST_P(Shells, TheGpioProcessKilledAloneAtEachLineCommand)
{
    const shell &sh = *std::get<0>(GetParam());
    const family &f = *std::get<1>(GetParam());
    ASSERT_EQ(access(sh.path, X_OK), 0) << sh.path << " is missing (scripts/install_missing.sh setup)";
    workdir dir;
    const bytes image = f.image(150, 36);
    const std::string path = dir.file("image.bin", image);
    const std::vector<std::string> on_shell = with(f.board(), {"--shell=" + std::string(sh.path)});
    const run_result clean = scenario::run(on_shell, {path});
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(f.flash(clean), f.holds(image.size()));
    // busybox ash ignores SIGQUIT itself, and its commands start so: the
    // shell asked for is the one that ran them.
    const std::string standin = clean.events({"standin"}).at(0);
    EXPECT_EQ(ignores_quit(standin), std::string(sh.name) == "busybox_ash") << standin;

    std::vector<std::string> gpio; // the text of each gpio call, in order
    for (const std::string &event : clean.events({"cmd"}))
        if (event.starts_with("cmd gpio "))
            gpio.push_back(event.substr(4));
    ASSERT_GE(gpio.size(), 4u);
    // A Ctrl-C at the terminal during a gpio call still ends the tool by
    // SIGINT, whatever the shell made of it, and nothing runs after it.
    const run_result interrupted =
        scenario::run(on_shell, {path}, {.wrapper = "MCUSIM_STANDIN_RUN='gpio:2:kill -INT 0' exec \"$@\""});
    EXPECT_EQ(interrupted.status, 130) << sh.name << "\n" << interrupted.err;
    EXPECT_EQ(scenario::split_lines(interrupted.report).at(0), "signal SIGINT") << sh.name;
    EXPECT_EQ(interrupted.events({"cmd"}).back(), "cmd " + gpio[1]) << sh.name;
    EXPECT_EQ(interrupted.events({"exec"}).size(), interrupted.events({"cmd"}).size()) << sh.name;

    for (size_t n = 1; n <= gpio.size(); ++n) {
        const std::string &text = gpio[n - 1];
        unsigned run_of_text = 0; // which run of its text the nth call is
        for (size_t k = 0; k < n; ++k)
            run_of_text += gpio[k] == text;
        for (const unsigned kills : {1u, 3u}) {
            const std::string signal = kills == 1 ? "KILL" : "HUP";
            const std::string calls = kills == 1 ? std::to_string(n) : std::to_string(n) + "-" + std::to_string(n + 2);
            const std::string hook = "gpio:" + calls + ":kill -" + signal + " $$";
            const std::string name = std::string(sh.name) + ": " + hook + " (" + text + ")";
            const scenario::run_options hooked = {.wrapper = "MCUSIM_STANDIN_RUN='" + hook + "' exec \"$@\""};
            const run_result r = scenario::run(on_shell, {path}, hooked);
            // The same kills as system() sees them from a shell that execs
            // (the same wrapper, which without --shell changes nothing).
            std::vector<std::string> reference = f.board();
            for (unsigned k = 0; k < kills; ++k)
                reference.insert(reference.end(),
                                 {"--command-fate", text + ":" + std::to_string(run_of_text + k) + ":" + signal});
            const run_result want = scenario::run(reference, {path}, hooked);

            EXPECT_EQ(r.status, kills == 1 ? 0 : 1) << name << "\n" << r.err;
            EXPECT_EQ(r.status, want.status) << name;
            EXPECT_EQ(r.out, want.out) << name;
            std::string words;
            for (unsigned k = 0; k < kills; ++k)
                words += shell_words(sh, signal);
            EXPECT_EQ(r.err, words + want.err) << name;
            if (kills == 3) {
                EXPECT_TRUE(want.err.starts_with("Command '" + text + "' did not complete\n")) << name << want.err;
            } else {
                EXPECT_EQ(f.flash(r), f.holds(image.size())) << name;
                invariant::expect_sound(r, f, name);
            }
            EXPECT_EQ(r.report, want.report) << name;
            scenario::expect_events(board_events(r), board_events(want), name);
            // Every command reached its stand-in: none was lost to the shell.
            EXPECT_EQ(r.events({"exec"}).size(), r.events({"cmd"}).size()) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FourShells, Shells,
                         ::testing::Combine(::testing::Values(&shells[0], &shells[1], &shells[2], &shells[3]),
                                            ::testing::ValuesIn(scenario::families)),
                         [](const ::testing::TestParamInfo<Shells::ParamType> &info) {
                             return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param)->name;
                         });

} // namespace

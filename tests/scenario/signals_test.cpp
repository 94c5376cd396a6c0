// SPDX-License-Identifier: MIT
// A started flash outlives its audience: a reader of stdout that goes away,
// a terminal that hangs up and an output file at the file-size limit do not
// end it, while an interrupt or a termination still does. The commands the tool runs start with every
// signal at its default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"

using scenario::family;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

class Signals : public ::testing::TestWithParam<const family *> {};

// The family's image, written to `dir`, and the model of its clean run.
struct clean_flash {
    scenario::bytes image;
    std::string path;
    scenario::expected want;
};
clean_flash flash_of(const family &f, const workdir &dir)
{
    const scenario::bytes image = f.image(150, 61);
    const std::string path = dir.file("image.bin", image);
    return {image, path, f.run({path, image}, {})};
}

// The bit of `sig` in a /proc mask ("SigIgn 0000000000001000").
bool in_mask(const std::string &hex, int sig)
{
    return (std::stoull(hex, nullptr, 16) >> (sig - 1)) & 1;
}

// Every stand-in started with SIGPIPE and SIGHUP neither ignored nor blocked.
void expect_default_signals(const run_result &r, const std::string &name)
{
    const std::vector<std::string> standins = r.events({"standin"});
    ASSERT_FALSE(standins.empty()) << name << ": no command ran through the shell";
    for (const std::string &line : standins) {
        const size_t ignored = line.find(" SigIgn "), blocked = line.find(" SigBlk ");
        ASSERT_TRUE(ignored != std::string::npos && blocked != std::string::npos) << line;
        for (const int sig : {SIGPIPE, SIGHUP}) {
            EXPECT_FALSE(in_mask(line.substr(ignored + 8, 16), sig)) << name << ": ignored " << sig << " in " << line;
            EXPECT_FALSE(in_mask(line.substr(blocked + 8, 16), sig)) << name << ": blocked " << sig << " in " << line;
        }
    }
}

} // namespace

TEST_P(Signals, ReaderOfStdoutGoneAfterTheFirstLine)
{
    const family &f = *GetParam();
    workdir dir;
    const clean_flash clean = flash_of(f, dir);
    const run_result r = scenario::run(with(f.board(), {"--shell"}), {clean.path},
                                       {.stdout_pipe_merged = false, .stdout_one_line = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, clean.want.out.substr(0, clean.want.out.find('\n') + 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.flash(r), clean.want.flash);
    EXPECT_EQ(r.lines(), f.released);
    expect_default_signals(r, f.name);
}

// A terminal that hangs up, or an output file at the file-size limit.
TEST_P(Signals, HangUpOrFileSizeLimitMidTransfer)
{
    const family &f = *GetParam();
    for (const char *sig : {"HUP", "XFSZ"}) {
        workdir dir;
        const clean_flash clean = flash_of(f, dir);
        const run_result r = scenario::run(with(f.board(), {"--shell", "--signal", std::string(sig) + "@3"}), {clean.path});
        EXPECT_EQ(r.events({"signal"}), std::vector<std::string>{std::string("signal ") + sig});
        EXPECT_EQ(r.status, 0) << sig << r.err;
        EXPECT_EQ(r.out, clean.want.out) << sig;
        EXPECT_EQ(r.err, "") << sig;
        EXPECT_EQ(f.flash(r), clean.want.flash) << sig;
        EXPECT_EQ(r.lines(), f.released) << sig;
        expect_default_signals(r, f.name);
    }
}

// The limit for real: stdout appended to a file that has room for a few
// more bytes. The writes past the limit are lost; the flash goes on.
TEST_P(Signals, StdoutReachesTheFileSizeLimit)
{
    const family &f = *GetParam();
    workdir dir;
    const clean_flash clean = flash_of(f, dir);
    const std::string out = dir.path() + "/out";
    constexpr size_t limit = 98 * 512, room = 100; // ulimit -f counts 512-byte blocks
    const run_result r = scenario::run(
        f.board(), {clean.path},
        {.wrapper = "head -c " + std::to_string(limit - room) + " /dev/zero >'" + out + "'; ulimit -f 98; exec \"$@\" >>'" +
                    out + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.flash(r), clean.want.flash);
    EXPECT_EQ(r.lines(), f.released);
    const std::string written = scenario::read_file(out);
    ASSERT_EQ(written.size(), limit);
    EXPECT_EQ(written.substr(limit - room), clean.want.out.substr(0, room));
}

// A person who stops the tool stops it.
TEST_P(Signals, InterruptAndTerminationStillEndARun)
{
    const family &f = *GetParam();
    const struct {
        const char *signal;
        int status;
        const char *report;
    } cases[] = {{"TERM", 128 + SIGTERM, "signal SIGTERM"}, {"INT", 128 + SIGINT, "signal SIGINT"}};
    for (const auto &c : cases) {
        workdir dir;
        const clean_flash clean = flash_of(f, dir);
        const run_result r = scenario::run(with(f.board(), {"--signal", std::string(c.signal) + "@3"}), {clean.path});
        EXPECT_EQ(r.status, c.status) << c.signal;
        EXPECT_EQ(scenario::split_lines(r.report).at(0), c.report) << c.signal;
        EXPECT_NE(f.flash(r).find(" lacks image: "), std::string::npos) << c.signal << r.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Signals, ::testing::ValuesIn(scenario::families), scenario::family_name);

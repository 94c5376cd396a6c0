// SPDX-License-Identifier: MIT
// A started flash outlives its audience: a reader of stdout that goes away
// and a terminal that hangs up do not end it, while an interrupt or a
// termination still does. The commands the tool runs start with every
// signal at its default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "framed_model.h"
#include "harness.h"
#include "page_model.h"

using scenario::with;
using scenario::run_result;
using scenario::workdir;
namespace lines = scenario::lines;

namespace {

struct family {
    const char *name;
    std::vector<std::string> board;
    const char *address;
    std::vector<uint8_t> image;
    std::string released;
};

std::vector<family> families()
{
    return {{"qe", scenario::qe_board, "0x51", scenario::random_bytes(150, 61), lines::qe_released},
            {"xo", scenario::xo_board, "0x50", scenario::xo_image(150, 62), lines::xo_released}};
}

scenario::expected model_of(const family &f, const std::string &path)
{
    if (f.address == std::string("0x51"))
        return page_model::qe_run({path, f.image}, {});
    return framed_model::xo_run({path, f.image}, {});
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

TEST(Signals, ReaderOfStdoutGoneAfterTheFirstLine)
{
    for (const family &f : families()) {
        workdir dir;
        const std::string path = dir.file("image.bin", f.image);
        const run_result r = scenario::run(with(f.board, {"--shell"}), {path}, {.stdout_pipe_merged = false,
                                                                                  .stdout_one_line = true});
        const scenario::expected want = model_of(f, path);
        EXPECT_EQ(r.status, 0) << f.name << r.err;
        EXPECT_EQ(r.out, want.out.substr(0, want.out.find('\n') + 1)) << f.name;
        EXPECT_EQ(r.err, "") << f.name;
        EXPECT_EQ(r.flash(f.address), want.flash) << f.name;
        EXPECT_EQ(r.lines(), f.released) << f.name;
        expect_default_signals(r, f.name);
    }
}

TEST(Signals, HangUpMidTransfer)
{
    for (const family &f : families()) {
        workdir dir;
        const std::string path = dir.file("image.bin", f.image);
        const run_result r = scenario::run(with(f.board, {"--shell", "--signal", "HUP@3"}), {path});
        const scenario::expected want = model_of(f, path);
        EXPECT_EQ(r.events({"signal"}), std::vector<std::string>{"signal HUP"}) << f.name;
        EXPECT_EQ(r.status, 0) << f.name << r.err;
        EXPECT_EQ(r.out, want.out) << f.name;
        EXPECT_EQ(r.err, "") << f.name;
        EXPECT_EQ(r.flash(f.address), want.flash) << f.name;
        EXPECT_EQ(r.lines(), f.released) << f.name;
        expect_default_signals(r, f.name);
    }
}

// A person who stops the tool stops it.
TEST(Signals, InterruptAndTerminationStillEndARun)
{
    const struct {
        const char *signal;
        int status;
        const char *report;
    } cases[] = {{"TERM", 128 + SIGTERM, "signal SIGTERM"}, {"INT", 128 + SIGINT, "signal SIGINT"}};
    for (const family &f : families()) {
        for (const auto &c : cases) {
            workdir dir;
            const std::string path = dir.file("image.bin", f.image);
            const run_result r = scenario::run(with(f.board, {"--signal", std::string(c.signal) + "@3"}), {path});
            const std::string name = std::string(f.name) + " " + c.signal;
            EXPECT_EQ(r.status, c.status) << name;
            EXPECT_EQ(scenario::split_lines(r.report).at(0), c.report) << name;
            EXPECT_NE(r.flash(f.address).find(" lacks image: "), std::string::npos) << name << r.report;
        }
    }
}

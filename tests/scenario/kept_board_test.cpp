// SPDX-License-Identifier: MIT
// The board kept across runs (mcusim --state FILE): flash, MCU state, lines
// and version readings carry over to the next call, a power cut drops all
// but the flash, and a file that is no board state is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"

using scenario::family;
using scenario::qe;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;
namespace lines = scenario::lines;

namespace {

run_result client(const std::vector<std::string> &board, const std::vector<std::string> &steps)
{
    std::vector<std::string> argv = {scenario::board_client_path()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return scenario::run_program(board, argv);
}

TEST(KeptBoard, FlashAndLinesCarryOver)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 41));
    const std::string state = dir.path() + "/board.state";
    const std::vector<std::string> kept = with(qe.board(), {"--state", state});
    const run_result flashed = scenario::run(kept, {image});
    ASSERT_EQ(flashed.status, 0) << flashed.err;
    // A dry run changes nothing: it finds the flash and the lines as left.
    const run_result dry = scenario::run(kept, {"--test", image});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(qe.flash(dry), qe.holds(700));
    EXPECT_EQ(dry.lines(), qe.released);
    // Without the file, a new board.
    EXPECT_EQ(qe.flash(scenario::run(qe.board(), {"--test", image})), qe.untouched());
}

TEST(KeptBoard, KillKeepsTheMCUStatePowerCutDropsIt)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::string state = dir.path() + "/board.state";
    const std::string boot_version = qe.with_address("r {} 0x51");
    const std::string block1 = xo.with_address("w {} 0x12 0x02 0x07 0x01 0x00 0x01 0x07");
    const struct {
        const char *name;
        const family &f;
        uint32_t seed;
        std::vector<std::string> cut;
        std::string lines_after;
        std::vector<std::string> steps, out;
        std::string event = ""; // the MCU's, at the next call's step
    } cases[] = {
        // Killed among the pages: mcu-download still held, the boot loader runs on.
        {"qe killed", qe, 42, {"--signal", "KILL@transfer:100"}, qe.held, {boot_version}, {boot_version + " = 0x01"}},
        // The power came back with the application running: the boot loader is silent.
        {"qe power cut", qe, 42, {"--power-cut", "100"}, lines::all_released, {boot_version},
         {boot_version + " = ENXIO"}},
        // Killed before the 10th transfer (version read, trigger, blocks 1-7):
        // the update in progress waits for block 8.
        {"xo killed", xo, 43, {"--signal", "KILL@transfer:10"}, xo.held, {block1}, {block1 + " = ok"},
         xo.with_address("mcu {} refuse: block 1, expected 8")},
        {"xo power cut", xo, 43, {"--power-cut", "10"}, lines::all_released, {block1}, {block1 + " = ok"},
         xo.with_address("mcu {} refuse: data frame outside update mode")},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(state);
        const std::string image = dir.file("image.bin", c.f.image(3000, c.seed));
        const std::vector<std::string> kept = with(c.f.board(), {"--state", state});
        const run_result cut = scenario::run(with(kept, c.cut), {image});
        EXPECT_EQ(cut.status, 137) << c.name;
        EXPECT_EQ(cut.lines(), c.lines_after) << c.name;
        const run_result next = client(kept, c.steps);
        EXPECT_EQ(scenario::split_lines(next.out), c.out) << c.name << next.err;
        EXPECT_EQ(next.lines(), c.lines_after) << c.name << ": the lines as the last call left them";
        if (!c.event.empty()) {
            EXPECT_EQ(next.events({"mcu"}), std::vector<std::string>{c.event}) << c.name;
        }
    }
}

TEST(KeptBoard, VersionReadingsGoOn)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::vector<std::string> kept =
        with(xo.board(), {"--mcu-version", "1,2,3", "--state", dir.path() + "/board.state"});
    const std::string read = xo.with_address("r {} 0x01");
    EXPECT_EQ(client(kept, {read, read}).out, read + " = 0x01\n" + read + " = 0x02\n");
    EXPECT_EQ(client(kept, {read, read}).out, read + " = 0x03\n" + read + " = 0x03\n");
}

TEST(KeptBoard, ForeignFileRefused)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(100, 44));
    const std::string junk = dir.file("junk.state", std::string_view("not a board\n"));
    const run_result r = scenario::run(with(qe.board(), {"--state", junk}), {image});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mcusim: --state: " + junk + " is not a board state of this mcusim"), std::string::npos)
        << r.err;
    // Points the library could not read are refused before the run.
    for (const char *bad : {"0", "wait:", "bus:3", "transfer:x"})
        EXPECT_EQ(scenario::run(with(qe.board(), {"--power-cut", bad}), {image}).status, 2) << bad;
}

} // namespace

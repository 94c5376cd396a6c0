// SPDX-License-Identifier: MIT
// The board kept across runs (mcusim --state FILE): flash, MCU state, lines
// and version readings carry over to the next call, a power cut drops all
// but the flash, and a file that is no board state is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

using scenario::with;
using scenario::run_result;
using scenario::workdir;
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
    const std::string image = dir.file("qe.bin", scenario::random_bytes(700, 41));
    const std::string state = dir.path() + "/board.state";
    const std::vector<std::string> kept = with(scenario::qe_board, {"--state", state});
    const run_result flashed = scenario::run(kept, {image});
    ASSERT_EQ(flashed.status, 0) << flashed.err;
    // A dry run changes nothing: it finds the flash and the lines as left.
    const run_result dry = scenario::run(kept, {"--test", image});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.flash("0x51"), "flash 0x51 holds image (700 bytes)");
    EXPECT_EQ(dry.lines(), lines::qe_released);
    // Without the file, a new board.
    EXPECT_EQ(scenario::run(scenario::qe_board, {"--test", image}).flash("0x51"), "flash 0x51 untouched");
}

TEST(KeptBoard, KillKeepsTheMCUStatePowerCutDropsIt)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the client is a host program";
    workdir dir;
    const std::string qe_image = dir.file("qe.bin", scenario::random_bytes(3000, 42));
    const std::string xo_image = dir.file("xo.bin", scenario::xo_image(3000, 43));
    const std::string state = dir.path() + "/board.state";
    const struct {
        const char *name;
        bool qe;
        std::vector<std::string> cut;
        std::string lines_after;
        std::vector<std::string> steps, out;
    } cases[] = {
        // Killed among the pages: mcu-download still held, the boot loader runs on.
        {"qe killed", true, {"--signal", "KILL@transfer:100"}, lines::qe_held, {"r 0x51 0x51"}, {"r 0x51 0x51 = 0x01"}},
        // The power came back with the application running: 0x51 is silent.
        {"qe power cut", true, {"--power-cut", "100"}, "lines mcu-download=c mcu-watchdog=c mcu-reset=c",
         {"r 0x51 0x51"}, {"r 0x51 0x51 = ENXIO"}},
        // Killed before the 10th transfer (version read, trigger, blocks 1-7):
        // the update in progress waits for block 8.
        {"xo killed", false, {"--signal", "KILL@transfer:10"}, lines::xo_held,
         {"w 0x50 0x12 0x02 0x07 0x01 0x00 0x01 0x07"}, {"w 0x50 0x12 0x02 0x07 0x01 0x00 0x01 0x07 = ok"}},
        {"xo power cut", false, {"--power-cut", "10"}, "lines mcu-download=c mcu-watchdog=c mcu-reset=c",
         {"w 0x50 0x12 0x02 0x07 0x01 0x00 0x01 0x07"}, {"w 0x50 0x12 0x02 0x07 0x01 0x00 0x01 0x07 = ok"}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(state);
        const std::vector<std::string> kept = with(c.qe ? scenario::qe_board : scenario::xo_board, {"--state", state});
        const run_result cut = scenario::run(with(kept, c.cut), {c.qe ? qe_image : xo_image});
        EXPECT_EQ(cut.status, 137) << c.name;
        EXPECT_EQ(cut.lines(), c.lines_after) << c.name;
        const run_result next = client(kept, c.steps);
        EXPECT_EQ(scenario::split_lines(next.out), c.out) << c.name << next.err;
        EXPECT_EQ(next.lines(), c.lines_after) << c.name << ": the lines as the last call left them";
        if (!c.qe) {
            const bool power = c.cut[0] == "--power-cut";
            EXPECT_EQ(next.events({"mcu"}), std::vector<std::string>{power ? "mcu 0x50 refuse: data frame outside update mode"
                                                                          : "mcu 0x50 refuse: block 1, expected 8"})
                << c.name;
        }
    }
}

TEST(KeptBoard, VersionReadingsGoOn)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the client is a host program";
    workdir dir;
    const std::vector<std::string> kept = {"--board", "board: xo\n", "--mcu-version", "1,2,3", "--state",
                                           dir.path() + "/board.state"};
    EXPECT_EQ(client(kept, {"r 0x50 0x01", "r 0x50 0x01"}).out, "r 0x50 0x01 = 0x01\nr 0x50 0x01 = 0x02\n");
    EXPECT_EQ(client(kept, {"r 0x50 0x01", "r 0x50 0x01"}).out, "r 0x50 0x01 = 0x03\nr 0x50 0x01 = 0x03\n");
}

TEST(KeptBoard, ForeignFileRefused)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", scenario::random_bytes(100, 44));
    const std::string junk = dir.file("junk.state", std::string_view("not a board\n"));
    const run_result r = scenario::run(with(scenario::qe_board, {"--state", junk}), {image});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mcusim: --state: " + junk + " is not a board state of this mcusim"), std::string::npos)
        << r.err;
    // Points the library could not read are refused before the run.
    for (const char *bad : {"0", "wait:", "bus:3", "transfer:x"})
        EXPECT_EQ(scenario::run(with(scenario::qe_board, {"--power-cut", bad}), {image}).status, 2) << bad;
}

} // namespace

// SPDX-License-Identifier: MIT
// The MCUs follow the control lines (sim/README.md, "the model's
// assumptions about the hardware"): one client step at a time, and the tool
// with a step of its sequences left out, which must no longer pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"
#include "expect.h"
#include "harness.h"

using scenario::run_result;
using scenario::workdir;
namespace lines = scenario::lines;

namespace {

std::string key_bytes()
{
    static const unsigned key[] = {MCU_UPGRADE_KEY_BYTES};
    std::string text;
    for (unsigned byte : key) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x", byte);
        text += hex;
    }
    return text;
}

const std::string trigger = "w 0x50 0x12 0x01" + key_bytes();
const std::string finish = "w 0x50 0x12 0x04" + key_bytes();
// Data frames of one byte 0x07 (its checksum 0x07).
const std::string block1 = "w 0x50 0x12 0x02 0x07 0x01 0x00 0x01 0x07";
const std::string block2 = "w 0x50 0x12 0x02 0x07 0x01 0x00 0x02 0x07";

struct client_case {
    const char *name;
    std::vector<std::string> board;
    std::vector<std::string> steps;
    std::vector<std::string> out;    // the client's lines for its bus steps
    std::vector<std::string> events; // the MCUs' events in the transcript
    const char *flash_0x50;          // the report's line, or null
};

TEST(LineRules, MCUsFollowTheLines)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the client is a host program";
    workdir dir;
    const std::string one = dir.file("one.bin", std::vector<uint8_t>{0x07});
    const client_case cases[] = {
        {"held in reset, no answer", {},
         {"r 0x50 0x01", "gpio w mcu-reset", "r 0x50 0x01", "gpio c mcu-reset", "r 0x50 0x01"},
         {"r 0x50 0x01 = 0x03", "r 0x50 0x01 = ENXIO", "r 0x50 0x01 = 0x03"}, {}, nullptr},
        {"qe boot loader from a reset under mcu-download, until its release", {},
         {"r 0x51 0x51", "gpio w mcu-reset", "gpio c mcu-reset", "r 0x51 0x51", "gpio w mcu-download",
          "r 0x51 0x51", "gpio w mcu-reset", "gpio c mcu-reset", "r 0x51 0x51", "gpio c mcu-download", "r 0x51 0x51"},
         {"r 0x51 0x51 = ENXIO", "r 0x51 0x51 = ENXIO", "r 0x51 0x51 = ENXIO", "r 0x51 0x51 = 0x01",
          "r 0x51 0x51 = ENXIO"},
         {}, nullptr},
        {"a reset loses the qe registers", {"--in-boot-loader"},
         {"w 0x51 0x00 0x10", "r 0x51 0x4a", "gpio w mcu-reset", "gpio c mcu-reset", "r 0x51 0x4a"},
         {"w 0x51 0x00 0x10 = ok", "r 0x51 0x4a = 0x10", "r 0x51 0x4a = 0x00"}, {}, nullptr},
        {"xo trigger under mcu-download only, a reset ends the update", {"--image", one},
         {trigger, "gpio w mcu-download", trigger, block1, "gpio w mcu-reset", "gpio c mcu-reset", block2, trigger,
          block1, finish, "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"},
         {trigger + " = ok", trigger + " = ok", block1 + " = ok", block2 + " = ok", trigger + " = ok",
          block1 + " = ok", finish + " = ok"},
         {"mcu 0x50 refuse: trigger while mcu-download is released", "mcu 0x50 trigger", "mcu 0x50 block 1 1",
          "mcu 0x50 refuse: data frame outside update mode", "mcu 0x50 trigger", "mcu 0x50 block 1 1",
          "mcu 0x50 finish"},
         "flash 0x50 holds image (1 bytes)"},
        {"xo application not restarted since the flash", {"--image", one},
         {"gpio w mcu-download", trigger, block1, finish, "gpio c mcu-download"},
         {trigger + " = ok", block1 + " = ok", finish + " = ok"},
         {"mcu 0x50 trigger", "mcu 0x50 block 1 1", "mcu 0x50 finish"},
         "flash 0x50 lacks image: the MCU was not reset since the flash was written"},
        {"xo left in its boot loader", {"--image", one},
         {"gpio w mcu-download", trigger, block1, finish, "gpio w mcu-reset", "gpio c mcu-reset"},
         {trigger + " = ok", block1 + " = ok", finish + " = ok"},
         {"mcu 0x50 trigger", "mcu 0x50 block 1 1", "mcu 0x50 finish"},
         "flash 0x50 lacks image: the MCU is left in its boot loader"},
    };
    for (const client_case &c : cases) {
        std::vector<std::string> argv = {scenario::board_client_path()};
        argv.insert(argv.end(), c.steps.begin(), c.steps.end());
        const run_result r = scenario::run_program(c.board, argv);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(scenario::split_lines(r.out), c.out) << c.name;
        std::vector<std::string> events;
        for (const std::string &e : r.events({"mcu"}))
            events.push_back(e);
        EXPECT_EQ(events, c.events) << c.name;
        if (c.flash_0x50) {
            EXPECT_EQ(r.flash("0x50"), c.flash_0x50) << c.name;
        }
    }
}

// A tool that leaves out a step of its sequences does not pass, on either
// family; with nothing left out the stand-in passes, so it is a fair one.
TEST(LineRules, ToolThatSkipsALineStepFails)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the stand-in tool is a host program";
    workdir dir;
    const std::string qe_image = dir.file("qe.bin", scenario::random_bytes(300, 71));
    const std::string xo_image = dir.file("xo.bin", scenario::xo_image(300, 72));
    const std::string no_answer = "Failed to determine boot version: No such device or address\n";
    const struct {
        const char *name;
        bool qe;
        const char *skip; // commands left out; null: the real tool with --shell-missing gpio
        int status;
        const char *err_has; // or null
        const char *flash;
    } cases[] = {
        {"qe, nothing left out", true, "", 0, nullptr, "flash 0x51 holds image (300 bytes)"},
        {"qe without gpio w mcu-download", true, "gpio w mcu-download", 1, no_answer.c_str(), "flash 0x51 untouched"},
        {"qe without its reset pulses", true, "gpio w mcu-reset;gpio c mcu-reset", 1, no_answer.c_str(),
         "flash 0x51 untouched"},
        {"qe with no gpio command", true, nullptr, 1, no_answer.c_str(), "flash 0x51 untouched"},
        {"xo, nothing left out", false, "", 0, nullptr, "flash 0x50 holds image (300 bytes)"},
        {"xo without gpio w mcu-download", false, "gpio w mcu-download", 0, nullptr, "flash 0x50 untouched"},
        {"xo without its reset pulse", false, "gpio w mcu-reset;gpio c mcu-reset", 0, nullptr,
         "flash 0x50 lacks image: the MCU was not reset since the flash was written"},
        {"xo with no gpio command", false, nullptr, 0, nullptr, "flash 0x50 untouched"},
    };
    for (const auto &c : cases) {
        const std::string &image = c.qe ? qe_image : xo_image;
        std::vector<std::string> board = c.qe ? scenario::qe_board : scenario::xo_board;
        std::vector<std::string> argv;
        if (c.skip) {
            argv = {"env", std::string("MCUFLASH_SKIP=") + c.skip, scenario::skipping_tool_path(), image};
        } else {
            board.insert(board.end(), {"--shell-missing", "gpio"});
            argv = {scenario::mcuflash_path(), image};
        }
        const run_result r = scenario::run_program(board, argv);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.err_has) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(r.flash(c.qe ? "0x51" : "0x50"), c.flash) << c.name;
        if (!c.qe && c.skip && std::string(c.skip) == "gpio w mcu-download") {
            const std::vector<std::string> mcu = r.events({"mcu"});
            ASSERT_FALSE(mcu.empty()) << c.name;
            EXPECT_EQ(mcu.front(), "mcu 0x50 refuse: trigger while mcu-download is released") << c.name;
        }
    }
}

// A dry run touches no line and no MCU: the board stays as it was.
TEST(LineRules, DryRunDrivesNoLineAndLeavesTheFlash)
{
    workdir dir;
    const std::string qe_image = dir.file("qe.bin", scenario::random_bytes(300, 73));
    const std::string xo_image = dir.file("xo.bin", scenario::xo_image(300, 74));
    for (const bool qe : {true, false}) {
        const run_result r = scenario::run(qe ? scenario::qe_board : scenario::xo_board, {"--test", qe ? qe_image : xo_image});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines(), lines::never);
        EXPECT_EQ(r.flash(qe ? "0x51" : "0x50"), qe ? "flash 0x51 untouched" : "flash 0x50 untouched");
    }
}

} // namespace

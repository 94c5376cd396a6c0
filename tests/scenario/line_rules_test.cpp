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
#include "family.h"
#include "harness.h"
#include "messages.h"

using scenario::family;
using scenario::qe;
using scenario::run_result;
using scenario::workdir;
using scenario::xo;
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

struct client_case {
    const char *name;
    std::vector<std::string> board;
    std::vector<std::string> steps;
    std::vector<std::string> out;    // the client's lines for its bus steps
    std::vector<std::string> events; // the MCUs' events in the transcript
    std::string xo_flash;            // the report's line for the framed MCU, or empty
};

TEST(LineRules, MCUsFollowTheLines)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::string one = dir.file("one.bin", std::vector<uint8_t>{0x07});
    // Steps on the framed MCU ({} its address) and the register-page one.
    namespace xo_proto = scenario::xo_protocol;
    namespace qe_proto = scenario::qe_protocol;
    using messages::say;
    const std::string frame = xo.with_address(say("w {} 0x%02x", xo_proto::FRAME_START));
    const std::string trigger = frame + say(" 0x%02x", xo_proto::TRIGGER) + key_bytes();
    const std::string finish = frame + say(" 0x%02x", xo_proto::FINISH) + key_bytes();
    // Data frames of one byte 0x07 (its checksum 0x07).
    const std::string block1 = frame + say(" 0x%02x 0x07 0x01 0x00 0x01 0x07", xo_proto::DATA);
    const std::string block2 = frame + say(" 0x%02x 0x07 0x01 0x00 0x02 0x07", xo_proto::DATA);
    const std::string version = xo.with_address(say("r {} 0x%02x", xo_proto::VERSION.number));
    const std::string boot_version = qe.with_address(say("r {} 0x%02x", qe_proto::BOOT_VERSION.number));
    const std::string window = qe.with_address("w {} 0x00 0x10");
    const std::string checksum = qe.with_address(say("r {} 0x%02x", qe_proto::PAGE_CHSM.number));
    auto event = [](const family &f, const char *what) { return f.with_address("mcu {} ") + what; };
    const client_case cases[] = {
        {"held in reset, no answer", {},
         {version, "gpio w mcu-reset", version, "gpio c mcu-reset", version},
         {version + " = 0x03", version + " = ENXIO", version + " = 0x03"}, {}, ""},
        {"qe boot loader from a reset under mcu-download, until its release", {},
         {boot_version, "gpio w mcu-reset", "gpio c mcu-reset", boot_version, "gpio w mcu-download", boot_version,
          "gpio w mcu-reset", "gpio c mcu-reset", boot_version, "gpio c mcu-download", boot_version},
         {boot_version + " = ENXIO", boot_version + " = ENXIO", boot_version + " = ENXIO", boot_version + " = 0x01",
          boot_version + " = ENXIO"},
         {}, ""},
        {"a reset loses the qe registers", {"--in-boot-loader"},
         {window, checksum, "gpio w mcu-reset", "gpio c mcu-reset", checksum},
         {window + " = ok", checksum + " = 0x10", checksum + " = 0x00"}, {}, ""},
        {"xo trigger under mcu-download only, a reset ends the update", {"--image", one},
         {trigger, "gpio w mcu-download", trigger, block1, "gpio w mcu-reset", "gpio c mcu-reset", block2, trigger,
          block1, finish, "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"},
         {trigger + " = ok", trigger + " = ok", block1 + " = ok", block2 + " = ok", trigger + " = ok",
          block1 + " = ok", finish + " = ok"},
         {event(xo, "refuse: trigger while mcu-download is released"), event(xo, "trigger"), event(xo, "block 1 1"),
          event(xo, "refuse: data frame outside update mode"), event(xo, "trigger"), event(xo, "block 1 1"),
          event(xo, "finish")},
         xo.holds(1)},
        {"xo application not restarted since the flash", {"--image", one},
         {"gpio w mcu-download", trigger, block1, finish, "gpio c mcu-download"},
         {trigger + " = ok", block1 + " = ok", finish + " = ok"},
         {event(xo, "trigger"), event(xo, "block 1 1"), event(xo, "finish")},
         xo.lacks("the MCU was not reset since the flash was written")},
        {"xo left in its boot loader", {"--image", one},
         {"gpio w mcu-download", trigger, block1, finish, "gpio w mcu-reset", "gpio c mcu-reset"},
         {trigger + " = ok", block1 + " = ok", finish + " = ok"},
         {event(xo, "trigger"), event(xo, "block 1 1"), event(xo, "finish")},
         xo.lacks("the MCU is left in its boot loader")},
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
        if (!c.xo_flash.empty()) {
            EXPECT_EQ(xo.flash(r), c.xo_flash) << c.name;
        }
    }
}

// A tool that leaves out a step of its sequences does not pass, on either
// family; with nothing left out the stand-in passes, so it is a fair one.
TEST(LineRules, ToolThatSkipsALineStepFails)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::string no_answer = messages::say(messages::BOOT_VERSION_UNKNOWN, "No such device or address");
    const std::string download_needed = xo.with_address("mcu {} refuse: trigger while mcu-download is released");
    const std::string no_gpio = messages::say(messages::COMMAND_NOT_COMPLETE, "gpio w mcu-download");
    const struct {
        const char *name;
        const family &f;
        const char *skip; // commands left out; null: the real tool with --shell-missing gpio
        int status;
        const char *err_has; // or null
        std::string flash;
        const char *first_event = nullptr; // the MCU's, or null
    } cases[] = {
        {"qe, nothing left out", qe, "", 0, nullptr, qe.holds(300)},
        {"qe without gpio w mcu-download", qe, "gpio w mcu-download", 1, no_answer.c_str(), qe.untouched()},
        {"qe without its reset pulses", qe, "gpio w mcu-reset;gpio c mcu-reset", 1, no_answer.c_str(),
         qe.untouched()},
        {"qe with no gpio command", qe, nullptr, 1, no_answer.c_str(), qe.untouched()},
        {"xo, nothing left out", xo, "", 0, nullptr, xo.holds(300)},
        {"xo without gpio w mcu-download", xo, "gpio w mcu-download", 0, nullptr, xo.untouched(),
         download_needed.c_str()},
        {"xo without its reset pulse", xo, "gpio w mcu-reset;gpio c mcu-reset", 0, nullptr,
         xo.lacks("the MCU was not reset since the flash was written")},
        // Its frames go out unchecked; the commands that did not run tell.
        {"xo with no gpio command", xo, nullptr, 1, no_gpio.c_str(), xo.untouched()},
    };
    for (const auto &c : cases) {
        const std::string image = dir.file(std::string(c.f.name) + ".bin", c.f.image(300, 71));
        std::vector<std::string> board = c.f.board();
        std::vector<std::string> argv;
        scenario::run_options options;
        if (c.skip) {
            // Set by a wrapper, which goes in front of a cross build's runner too.
            argv = {scenario::skipping_tool_path(), image};
            options.wrapper = std::string("MCUFLASH_SKIP='") + c.skip + "' exec \"$@\"";
        } else {
            board.insert(board.end(), {"--shell-missing", "gpio"});
            argv = {scenario::mcuflash_path(), image};
        }
        const run_result r = scenario::run_program(board, argv, options);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.err_has) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(c.f.flash(r), c.flash) << c.name;
        if (c.first_event) {
            const std::vector<std::string> mcu = r.events({"mcu"});
            ASSERT_FALSE(mcu.empty()) << c.name;
            EXPECT_EQ(mcu.front(), c.first_event) << c.name;
        }
    }
}

// A dry run touches no line and no MCU: the board stays as it was.
TEST(LineRules, DryRunDrivesNoLineAndLeavesTheFlash)
{
    workdir dir;
    for (const family *f : scenario::families) {
        const std::string image = dir.file(std::string(f->name) + ".bin", f->image(300, 73));
        const run_result r = scenario::run(f->board(), {"--test", image});
        EXPECT_EQ(r.status, 0) << f->name << r.err;
        EXPECT_EQ(r.lines(), lines::never) << f->name;
        EXPECT_EQ(f->flash(r), f->untouched()) << f->name;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// The framed family (xo, vantor) end to end: pre-check, trigger, numbered
// data frames, finish, closing steps, and every way such a run ends early.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "family.h"
#include "framed_model.h"
#include "harness.h"
#include "messages.h"
#include "invariant.h"

using scenario::bytes;
using scenario::fault_rule;
using scenario::run;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;
namespace lines = scenario::lines;

namespace {

std::string holds(size_t size)
{
    return xo.holds(size);
}

// Renders the key compiled into this build, so the expected frames follow the build's setting
// instead of a fixed literal. The `= 6` that ends the expected trigger and finish writes counts
// two command bytes plus a key of four.
std::string key_hex()
{
    return scenario::hex_bytes(framed_model::upgrade_key, sizeof framed_model::upgrade_key);
}

// The header's refusal, its line end after it (test mode has one too).
std::string header_message(const std::string &path, uint8_t b2, uint8_t b3, uint8_t b4)
{
    return messages::say(messages::XO_HEADER_INVALID, path.c_str(), b2, b3, b4) + "\n";
}

// The four results a test states by hand. The defaulted equality lets expect_run compare a whole
// set at once with what the model predicts for the same run.
struct outcome {
    int status;
    std::string err;
    std::string flash;
    std::string lines;
    bool operator==(const outcome &) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of outcome.
// Without it a mismatch would be printed as raw bytes.
std::ostream &operator<<(std::ostream &os, const outcome &o)
{
    return os << "{status " << o.status << ", err \"" << o.err << "\", " << o.flash << ", " << o.lines << "}";
}

// The run as the model has it, and as the test's own literals have it.
void expect_run(const run_result &r, const scenario::image_file &img, const scenario::board_setup &b,
                const outcome &want, const std::string &name)
{
    // The model sees nothing of the simulator's command line, so the caller must describe the same
    // board twice: in the arguments of the run and in `b`. If the two differ, for example in
    // versions or faults, the comparisons below fail although the tool behaved correctly.
    const scenario::expected model = xo.run(img, b);
    EXPECT_EQ(r.status, want.status) << name;
    EXPECT_EQ(r.out, model.out) << name;
    EXPECT_EQ(r.err, want.err) << name;
    scenario::expect_events(xo.observed(r, img.path), model.events, name);
    EXPECT_EQ(xo.flash(r), want.flash) << name;
    scenario::expect_others_untouched(r, xo, name);
    EXPECT_EQ(r.lines(), want.lines) << name;
    // Holds the model to the test's literals as well, so model and tool cannot agree on a result
    // the test did not ask for. The parentheses around the outcome keep the commas in its braces
    // from splitting the macro's arguments.
    EXPECT_EQ((outcome{model.status, model.err, model.flash, model.lines}), want) << name << ": the model";
    invariant::expect_key_hidden(r, name);
}

// The default reading, 3, counts as a valid version, so a probe ends at its first attempt. Faults
// come last, and a caller that sets them must therefore spell out the versions too.
scenario::board_setup board_of(bool test_mode, std::vector<int> versions = {3}, std::vector<fault_rule> faults = {})
{
    scenario::board_setup b;
    b.test_mode = test_mode;
    b.versions = std::move(versions);
    b.faults = std::move(faults);
    return b;
}

// Builds the whole argument list instead of extending xo.board(), because a case may bring its own
// board text. The readings become one comma-separated value: {255, 0, 1, 9} turns into
// "255,0,1,9". The list should have at least one reading, or the option's value is empty.
std::vector<std::string> with_versions(const std::string &board, const std::vector<int> &versions)
{
    std::string list;
    for (int v : versions)
        list += (list.empty() ? "" : ",") + std::to_string(v);
    return {"--board", board, "--mcu-version", list};
}

// Each progress report as (percentage, number of the last data frame written before it).
std::vector<std::pair<int, int>> progress_after_blocks(const std::vector<std::string> &events)
{
    // The prefix ends right before the number. std::stoi then reads the digits and stops at the
    // closing brace, so "100}'" gives 100.
    const std::string ubus = "cmd ubus send zrt '{ \"mcu_flash\": ";
    std::vector<std::pair<int, int>> reports;
    int block = 0;
    for (const std::string &e : events) {
        // The fixed offsets count on a four-character address such as 0x50. The checksum is then
        // at 17, the length at 20 and the block number at 23 and 26, high byte first: "02 49" is 2
        // * 256 + 73 = 585. Until the first data frame the block stays 0, which is what the 0%
        // report is paired with.
        if (e.starts_with(xo.with_address("write {} 12 02 ")))
            block = std::stoi(e.substr(23, 2), nullptr, 16) * 256 + std::stoi(e.substr(26, 2), nullptr, 16);
        else if (e.starts_with(ubus))
            reports.emplace_back(std::stoi(e.substr(ubus.size())), block);
    }
    return reports;
}

std::vector<int> percentages(const std::vector<std::pair<int, int>> &reports)
{
    std::vector<int> values;
    for (const auto &report : reports)
        values.push_back(report.first);
    return values;
}

// Both ends are included, so counting(0, 100) has 101 values; it is empty when `from` is above
// `to`.
std::vector<int> counting(int from, int to)
{
    std::vector<int> values;
    for (int v = from; v <= to; ++v)
        values.push_back(v);
    return values;
}

// Takes `a` by value, so the append works on a copy and the caller's list stays as it was.
std::vector<int> joined(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// One short run written out by hand: it pins down the model the other tests use.
TEST(FramedUpdate, ShortImageRunSpelledOut)
{
    workdir dir;
    const bytes file = {0xAB, 0xCD, 0x00, 0x20, 0xC5}; // sum 0x5d
    const std::string path = dir.file("five.bin", file);
    const std::string key = key_hex();
    // One progress report is three events in this order: the log line, the ubus message and the
    // LED script. Both modes make them, so the lists are shared by the two expected transcripts
    // below.
    const std::vector<std::string> progress0 = {"syslog 29 " + messages::say(messages::LOG_PROGRESS, size_t{0}),
                                                "cmd ubus send zrt '{ \"mcu_flash\": 0}'",
                                                "cmd /sbin/signal-led.sh -mcu 0"};
    const std::vector<std::string> progress100 = {"syslog 29 " + messages::say(messages::LOG_PROGRESS, size_t{100}),
                                                  "cmd ubus send zrt '{ \"mcu_flash\": 100}'",
                                                  "cmd /sbin/signal-led.sh -mcu 100"};

    std::vector<std::string> real = {"fopen " + path + " rb = ok", xo.with_address("smbus-read {} 0x01 = 0x03"),
                                     "cmd gpio w mcu-download", xo.with_address("write {} 12 01 " + key + " = 6"),
                                     xo.with_address("mcu {} trigger"), "wait 1000000us",
                                     "wait 20000us"};
    real.insert(real.end(), progress0.begin(), progress0.end());
    // The frame is 12 02, the checksum, the payload length, the block number in two bytes, then
    // the payload: 6 + 5 = 11 bytes. The checksum is AB + CD + 00 + 20 + C5 = 0x25D, cut to its
    // low byte 5D.
    real.insert(real.end(), {xo.with_address("write {} 12 02 5d 05 00 01 ab cd 00 20 c5 = 11"),
                             xo.with_address("mcu {} block 1 5"), "wait 20000us"});
    real.insert(real.end(), progress100.begin(), progress100.end());
    real.insert(real.end(), {xo.with_address("write {} 12 04 " + key + " = 6"), xo.with_address("mcu {} finish"),
                             "cmd gpio w mcu-reset",
                             "cmd gpio c mcu-reset", "cmd gpio c mcu-download", "wait 5000000us",
                             xo.with_address("smbus-read {} 0x01 = 0x03"), "close bus"});
    using messages::say;
    const std::string complete_0 = say(messages::COMPLETE, size_t{0}), complete_100 = say(messages::COMPLETE, size_t{100});
    // The 6 seconds are the waits added up, not measured time: 1,000,000 + 20,000 + 20,000 +
    // 5,000,000 us is 6,040,000 us, and the division drops the rest.
    const std::string real_out = say(messages::VERSION_CHECK, "Pre-flash") + say(messages::VERSION_READ, 3) +
                                 complete_0 + complete_100 + messages::FINISHING +
                                 say(messages::VERSION_CHECK, "Post-flash") + say(messages::VERSION_READ, 3) +
                                 say(messages::FLASH_COMPLETE, 6ll);

    // In test mode no version is read from the bus, so the value stays 0 and counts as invalid.
    // Each attempt therefore costs a one-second wait: one before the flash, the first of the two
    // here, and five after it. The second wait here is the one that follows the trigger.
    std::vector<std::string> test = {"fopen " + path + " rb = ok", "wait 1000000us", "wait 1000000us",
                                     "wait 20000us"};
    test.insert(test.end(), progress0.begin(), progress0.end());
    test.push_back("wait 20000us");
    test.insert(test.end(), progress100.begin(), progress100.end());
    test.push_back("wait 5000000us");
    test.insert(test.end(), 5, "wait 1000000us");
    test.push_back("close bus");
    const scenario::mcu_register &version = scenario::xo_protocol::VERSION;
    const std::string version_read = say(messages::TEST_READ, version.label, version.number);
    std::string frame = say(messages::XO_TEST_FRAME, size_t{5}, size_t{11});
    for (const uint8_t byte : {0x12, 0x02, 0x5d, 0x05, 0x00, 0x01, 0xab, 0xcd, 0x00, 0x20, 0xc5})
        frame += say(messages::XO_TEST_FRAME_BYTE, byte);
    std::string test_out = say(messages::VERSION_CHECK, "Pre-flash") + version_read +
                           say(messages::VERSION_INVALID, 0) + messages::XO_TEST_TRIGGER + "\n" + complete_0 + frame +
                           "\n" + complete_100 + messages::FINISHING + messages::XO_TEST_FINISH + "\n" +
                           say(messages::VERSION_CHECK, "Post-flash");
    for (int attempt = 0; attempt < 5; ++attempt)
        test_out += version_read;
    // The six failed version attempts add six seconds to the 6,040,000 us of the real run, which
    // makes 12,040,000 us and so 12.
    test_out += say(messages::VERSION_INVALID, 0) + say(messages::FLASH_COMPLETE, 12ll);

    const scenario::image_file img = {path, file};
    // The model is checked against the handwritten lists first, then the tool against the same
    // lists. A failure thus shows which of the two is off.
    for (bool test_mode : {false, true}) {
        const scenario::expected model = xo.run(img, board_of(test_mode));
        EXPECT_EQ(model.events, test_mode ? test : real) << "model, test mode " << test_mode;
        EXPECT_EQ(model.out, test_mode ? test_out : real_out) << "model, test mode " << test_mode;

        const run_result r = run(xo.board(), scenario::tool_args(path, test_mode));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, test_mode ? test_out : real_out);
        EXPECT_EQ(xo.observed(r, path), test_mode ? test : real);
        EXPECT_EQ(xo.flash(r), test_mode ? xo.untouched() : holds(5));
        EXPECT_EQ(r.lines(), test_mode ? lines::never : xo.released);
        invariant::expect_key_hidden(r, test_mode ? "test mode" : "real");
    }
}

TEST(FramedUpdate, ImagesFlashWholeWithExactFramesWaitsAndProgress)
{
    const bytes sum_ff = {0x00, 0x00, 0x00, 0x20, 0xC5, 0x1A}; // 0xE5 + 0x1A = 0xFF: sent as checksum 00
    const struct {
        // The progress lists are worked out by hand as k * 100 / count, rounded down, with a
        // report when the value changes. Three blocks give 33, 66, 100. With 99 blocks the value
        // jumps from 98 at block 98 to 100 at block 99, so 99% must not appear.
        const char *name;
        bytes file;
        std::vector<int> progress;
        std::string board = xo.board()[1]; // the build information
        // A case may replace this to make the version probes retry. With {255, 0, 1, 9} the single
        // attempt before the flash takes 255 and reports it as invalid, yet the run goes on. The
        // probe after the flash then meets 0 and 1, both outside 2 to 254, and accepts 9 at its
        // third attempt.
        std::vector<int> versions = {3};
    } cases[] = {
        {"5 bytes, zero lead", {0x00, 0x00, 0x00, 0x20, 0xC5}, {0, 100}},
        {"56 bytes", scenario::xo_image(56, 11), {0, 100}},
        {"57 bytes", scenario::xo_image(57, 12), {0, 50, 100}},
        {"168 bytes", scenario::xo_image(168, 13), {0, 33, 66, 100}},
        {"168 bytes on vantor", scenario::xo_image(168, 13), {0, 33, 66, 100}, "id=7\n" + xo.board(1)[1]},
        {"99 blocks", scenario::xo_image(5544, 14), joined(counting(0, 98), {100})},
        {"585 blocks", scenario::xo_image(32760, 15), counting(0, 100)},
        {"block sums to 0xff", sum_ff, {0, 100}},
        {"MCU slow to answer its version", scenario::xo_image(57, 16), {0, 50, 100}, xo.board()[1], {255, 0, 1, 9}},
    };
    for (const auto &c : cases) {
        workdir dir;
        const std::string path = dir.file("image.bin", c.file);
        const run_result r = run(with_versions(c.board, c.versions), {path});
        expect_run(r, {path, c.file}, board_of(false, c.versions), {0, "", holds(c.file.size()), xo.released}, c.name);

        const std::vector<std::string> events = xo.observed(r, path);
        const auto reports = progress_after_blocks(events);
        EXPECT_EQ(percentages(reports), c.progress) << c.name;
        if (c.file.size() == 32760) {
            // Entry 0 is the 0% report, so entry 1 is the first change: 5 * 100 / 585 is still 0,
            // while 6 * 100 / 585 is 1.
            EXPECT_EQ(reports.at(1), std::make_pair(1, 6)) << "1% comes first after block 6";
            const std::vector<std::string> writes = r.events({"write"});
            // The trigger has index 0, so the index of a data frame equals its block number. The
            // count is asserted because the lines below index into the list.
            ASSERT_EQ(writes.size(), 587u); // trigger, 585 blocks, finish
            EXPECT_TRUE(writes[256].starts_with(xo.with_address("write {} 12 02 "))) << writes[256];
            // Offset 19 is right behind the checksum. Block 256 is the first whose number needs
            // the high byte, so a number sent in one byte or in the wrong order shows here.
            EXPECT_EQ(writes[256].substr(19, 10), " 38 01 00 ") << writes[256]; // 56 bytes, block 256
            EXPECT_EQ(writes[585].substr(19, 10), " 38 02 49 ") << writes[585]; // block 585
        }
    }
    // One spelled-out frame for the checksum that the loaders fold to zero.
    workdir dir;
    const std::string path = dir.file("ff.bin", sum_ff);
    const run_result r = run(xo.board(), {path});
    // Index 1 is the first data frame, after the trigger. Its third byte is 00 although the
    // payload adds up to FF, and 6 + 6 bytes make the 12 written.
    EXPECT_EQ(r.events({"write"}).at(1), xo.with_address("write {} 12 02 00 06 00 01 00 00 00 20 c5 1a = 12"));
}

TEST(FramedUpdate, TestModeTracesEveryFrameButTouchesNoBusOrLine)
{
    // 57 bytes leave a second frame with a single byte of payload; 168 bytes fill three frames
    // exactly.
    for (size_t size : {57u, 168u}) {
        workdir dir;
        const bytes file = scenario::xo_image(size, 21);
        const std::string path = dir.file("image.bin", file);
        for (const char *option : {"-t", "--test"}) {
            // Frames that would fail and a version that would pass: test mode meets neither.
            const run_result r = run(with(xo.board(), {"--mcu-version", "7", "--fail", "trigger:*", "--fail", "data:*",
                                                        "--fail", "finish:*"}),
                                     {option, path});
            const std::string name = std::string(option) + " " + std::to_string(size);
            // The board described to the model has neither the faults nor version 7 given to the
            // simulator. The run can match it only if test mode is affected by none of them.
            expect_run(r, {path, file}, board_of(true), {0, "", xo.untouched(), lines::never}, name);
            EXPECT_TRUE(r.events({"write", "smbus-read", "smbus-write", "mcu"}).empty()) << name << r.transcript;
            // Commands as such are allowed here, since progress still goes out through ubus and
            // the LED script; the control lines must stay alone.
            for (const std::string &cmd : r.events({"cmd"}))
                EXPECT_FALSE(cmd.starts_with("cmd gpio")) << name << ": " << cmd;
        }
    }
}

// Refusals of the pre-check come before the "Pre-flash" probe and any control
// line: the framed header's own rules (an image of no use to any family:
// tests/scenario/image_input_test.cpp).
TEST(FramedUpdate, PreCheckRefusesBadImagesBeforeAnythingElse)
{
    // 585 blocks of 56 bytes make 32,760, so this is one byte over the limit. With byte 3 changed
    // as well, the image breaks two rules, and the expected header message pins down that the
    // header is checked before the upper size limit.
    bytes too_long = scenario::xo_image(32761, 31);
    bytes too_long_bad_header = too_long;
    too_long_bad_header[3] = 0x21;
    const struct {
        const char *name;
        std::optional<bytes> file;
        // The message contains the image's path, which is not known until the case has its work
        // directory. Each row therefore keeps a function that is called with the path later.
        std::string (*err)(const std::string &path);
        bool test_mode = false;
    } cases[] = {
        {"4 bytes", bytes{0x00, 0x00, 0x00, 0x20}, [](const std::string &p) { return xo.empty(p); }},
        {"4 bytes, test mode", bytes{0x00, 0x00, 0x00, 0x20}, [](const std::string &p) { return xo.empty(p); }, true},
        {"byte 4 is c4", bytes{0x00, 0x00, 0x00, 0x20, 0xC4, 0x01}, [](const std::string &p) { return header_message(p, 0x00, 0x20, 0xc4); }},
        {"byte 2 is 01", bytes{0x00, 0x00, 0x01, 0x20, 0xC5}, [](const std::string &p) { return header_message(p, 0x01, 0x20, 0xc5); }},
        {"byte 3 is 21", bytes{0xAB, 0xCD, 0x00, 0x21, 0xC5}, [](const std::string &p) { return header_message(p, 0x00, 0x21, 0xc5); }},
        {"byte 2 is 01, test mode", bytes{0x00, 0x00, 0x01, 0x20, 0xC5}, [](const std::string &p) { return header_message(p, 0x01, 0x20, 0xc5); }, true},
        {"40,000 bytes", scenario::xo_image(40000, 32), [](const std::string &p) { return xo.too_large(p); }},
        {"too long and a bad header", too_long_bad_header, [](const std::string &p) { return header_message(p, 0x00, 0x21, 0xc5); }},
    };
    for (const auto &c : cases) {
        workdir dir;
        const std::string path = dir.file("image.bin", *c.file);
        const run_result r = run(xo.board(), scenario::tool_args(path, c.test_mode));
        expect_run(r, {path, c.file}, board_of(c.test_mode), {1, c.err(path), xo.untouched(), lines::never},
                   c.name);
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// A frame that fails still lets the steps run to the end; the status tells.
TEST(FramedUpdate, FailedFramesEndWithStatus1AfterClosingStepsAndWrapUp)
{
    const auto write_failed = [](const char *error) { return messages::say(messages::XO_BLOCK_WRITE_FAILED, error); };
    // A failed data frame adds this second message to the write error. A failed trigger or finish
    // reports the write error alone.
    const std::string first_half = messages::say(messages::WRONG, "PAGE_FIRST_HALF");
    // The sizes fix the number of frames the names speak of: 57 bytes make 2, 168 make 3 and 5544
    // make 99. In each fault rule the number after -1 is the ordinal among frames of that kind,
    // starting at 1, so the last data frame of 5544 bytes is 99.
    const struct {
        const char *name;
        size_t size;
        fault_rule fault;
        std::string err;
        std::string flash;
    } cases[] = {
        {"trigger", 168, {"trigger", -1, 1, &scenario::error_named("EIO")}, write_failed("Input/output error"),
         xo.untouched()},
        {"data frame 1 of 2", 57, {"data", -1, 1, &scenario::error_named("EIO")},
         write_failed("Input/output error") + first_half, xo.lacks("block 1 not written")},
        {"data frame 2 of 3", 168, {"data", -1, 2, &scenario::error_named("EREMOTEIO")},
         write_failed("Remote I/O error") + first_half, xo.lacks("block 2 not written")},
        {"data frame 99 of 99", 5544, {"data", -1, 99, &scenario::error_named("ETIMEDOUT")},
         write_failed("Connection timed out") + first_half, xo.lacks("block 99 not written")},
        {"finish", 168, {"finish", -1, 1, &scenario::error_named("ENXIO")}, write_failed("No such device or address"),
         xo.lacks("no finish frame")},
    };
    for (const auto &c : cases) {
        workdir dir;
        const bytes file = scenario::xo_image(c.size, 41);
        const std::string path = dir.file("image.bin", file);
        // The same rule goes to the simulator as text and to the model as a value, so both fail
        // the same frame.
        const run_result r = run(with(xo.board(), {"--fail", c.fault.text()}), {path});
        expect_run(r, {path, file}, board_of(false, {3}, {c.fault}), {1, c.err, c.flash, xo.released}, c.name);
    }
}

// The upgrade key is the build's setting: a tool built with another key is
// refused by a board that expects the default, and taken by one that
// expects its own. The tool cannot tell a refusal (the protocol reads
// nothing back): it ends as after a flash, and only the board knows better.
TEST(FramedUpdate, UpgradeKeyIsTheBuildSetting)
{
    workdir dir;
    const bytes file = scenario::xo_image(168, 71);
    const std::string path = dir.file("image.bin", file);
    const std::string alt_key_hex = "01 02 03 04";
    // If the build's own key were this one, the two mismatched cases would be accepted and the
    // test would show nothing about keys.
    ASSERT_NE(key_hex(), alt_key_hex);
    // Two, not five: the trigger and the finish carry the key, while the three data frames do not
    // and are left out of this count.
    const std::string refused = xo.untouched() + ": 2 frames refused for another upgrade key";
    const struct {
        const char *name;
        bool alt_tool;
        bool alt_board;
        std::string flash;
    } cases[] = {
        {"default tool, default board", false, false, holds(168)},
        {"other key built in, default board", true, false, refused},
        {"other key built in, board with that key", true, true, holds(168)},
        {"default tool, board with another key", false, true, refused},
    };
    // One prediction serves all four cases, because the tool's output must be the same whether or
    // not the board takes the key.
    const scenario::expected clean = xo.run({path, file}, board_of(false));
    for (const auto &c : cases) {
        std::vector<std::string> sim = xo.board();
        if (c.alt_board)
            sim.insert(sim.end(), {"--key", scenario::alt_upgrade_key});
        const std::string &tool = c.alt_tool ? scenario::alt_key_mcuflash_path() : scenario::mcuflash_path();
        const run_result r = scenario::run_program(sim, {tool, path});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, clean.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(xo.flash(r), c.flash) << c.name;
        // The key on the wire follows the tool that ran, not the board it talks to.
        const std::string key = c.alt_tool ? alt_key_hex : key_hex();
        const std::vector<std::string> writes = r.events({"write"});
        // A trigger, 168 / 56 = 3 data frames and a finish. The count holds for the refused cases
        // too, as the tool sends everything regardless.
        ASSERT_EQ(writes.size(), 5u) << c.name;
        EXPECT_EQ(writes.front(), xo.with_address("write {} 12 01 " + key + " = 6")) << c.name;
        EXPECT_EQ(writes.back(), xo.with_address("write {} 12 04 " + key + " = 6")) << c.name;
    }
}

// SPDX-License-Identifier: MIT
// Board detection, command line, bus opening and the run's wrap-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"

using scenario::family;
using scenario::qe;
using scenario::run;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;
using messages::say;

namespace {

// The bus device was never opened and no control line was touched.
void expect_nothing_touched(const run_result &r)
{
    // Other files may be opened, the build information among them, so open events are checked only
    // for the bus device's path. Commands, ioctls and transfers must be absent altogether.
    for (const std::string &line : r.events({"open", "cmd", "ioctl"}))
        EXPECT_EQ(line.find("/dev/i2c"), std::string::npos) << line;
    EXPECT_TRUE(r.events({"cmd", "ioctl", "write", "smbus-read", "smbus-write"}).empty()) << r.transcript;
}

// A build-information file of `size` bytes with `text` placed to end at byte `end` (exclusive).
std::vector<uint8_t> build_info_with(const std::string &text, size_t end, size_t size)
{
    // The text fills bytes end - text.size() to end - 1, counted from 0: nine characters with end
    // 1023 take 1014 to 1022. It needs text.size() <= end <= size, which is not checked.
    std::vector<uint8_t> bytes(size, 'x');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(end - text.size()));
    return bytes;
}

} // namespace

TEST(Detection, UnknownBoardEndsBeforeAnything)
{
    workdir dir;
    const std::string qe_text = qe.board_texts[0];
    // Built in pieces because a literal turned into a string would stop at its zero byte. The
    // string_view below carries the length along, so the file gets the zero and the text after it.
    const std::string after_zero = std::string("a") + '\0' + qe_text;
    const struct { const char *name; std::vector<std::string> board; } cases[] = {
        {"no file", {}},
        {"empty file", {"--board", ""}},
        {"no board text", {"--board", "model: halvern\nrelease: 4.1\n"}},
        // Not board texts: the search minds the case.
        {"case differs", {"--board", "board: QE\nBoard: xo\n"}},
        {"text past byte 1023", {"--build-info", dir.file("late", build_info_with(qe_text, 1024, 2048))}},
        {"text after a zero byte", {"--build-info", dir.file("nul", std::string_view(after_zero))}},
    };
    for (const auto &c : cases) {
        // Even --help and an empty command line get the unknown-machine message rather than the
        // usage text, which shows that the board is looked up before the arguments are judged.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"img.bin"}, {"--help"}, {}}) {
            const run_result r = run(c.board, args);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, messages::MACHINE_UNKNOWN) << c.name;
            expect_nothing_touched(r);
        }
    }
}

// The family shows in the address that a refused selection reports.
TEST(Detection, FamilyFromFirstBoardTextInTableOrder)
{
    workdir dir;
    const std::string qe_text = qe.board_texts[0], xo_text = xo.board_texts[0], vantor_text = xo.board_texts[1];
    // With xo's text first in the file and qe's second, qe is still found: the order of the table
    // decides, not the position in the file. The text also matches inside a longer line, even with
    // a "2" right after it.
    const struct { const char *name; std::vector<std::string> board; const family &found; } cases[] = {
        {"qe", qe.board(), qe},
        {"xo", xo.board(), xo},
        {"vantor", {"--board", "id=7\n" + vantor_text + "\n"}, xo},
        {"xo before qe", {"--board", xo_text + "\n" + qe_text + "\n"}, qe},
        {"inside a line", {"--board", "release=1 " + xo_text + "2 build=5"}, xo},
        {"text ends at byte 1023", {"--build-info", dir.file("edge", build_info_with(qe_text, 1023, 4096))}, qe},
    };
    for (const auto &c : cases) {
        std::vector<std::string> sim = c.board;
        // Refusing the first address selection ends the run right after detection, so img.bin is
        // never created here and does not need to be.
        sim.insert(sim.end(), {"--fail", "addr:1:EBUSY"});
        const run_result r = run(sim, {"img.bin"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, say(messages::ADDRESS_NOT_SET, static_cast<int>(c.found.address), "Device or resource busy") +
                             messages::INTERFACE_NOT_OPENED)
            << c.name;
    }
}

// Help counts as misuse too: status 1, usage on standard error, nothing on standard output. A test
// option is accepted once, in front; a second one is named as unknown. An empty unknown stands for
// the usage text alone.
TEST(CommandLine, MisuseGivesUsageAndStatus1)
{
    const struct { std::vector<std::string> args; std::string unknown; } cases[] = {
        {{}, ""},
        {{"-t"}, ""},
        {{"--test"}, ""},
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"-h", "img.bin"}, ""},
        {{"-t", "-h"}, ""},
        {{"--test", "--help"}, ""},
        {{"-t", "--test"}, "--test"},
        {{"-t", "-t", "img.bin"}, "-t"},
        {{"-"}, "-"},
        {{"--testing", "img.bin"}, "--testing"},
        {{"-x"}, "-x"},
        {{"-t", "-v", "img.bin"}, "-v"},
    };
    for (const auto &c : cases) {
        // A known board is needed here, or each case would end with the unknown-machine message
        // before its arguments were looked at.
        const run_result r = run(qe.board(), c.args);
        std::string shown;
        for (const std::string &arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        const std::string prefix = c.unknown.empty() ? "" : say(messages::UNKNOWN_ARGUMENT, c.unknown.c_str());
        EXPECT_EQ(r.err, prefix + scenario::usage_text()) << shown;
        expect_nothing_touched(r);
    }
}

TEST(BusOpening, FailuresEndTheRunInTestModeToo)
{
    const std::string no_device = say(messages::DEVICE_NOT_OPENED, "/dev/i2c-0", "No such file or directory");
    // The message names the family's own address, so the qe and xo cases expect different text for
    // the same kind of failure.
    const auto address_refused = [](const family &f, const char *error) {
        return say(messages::ADDRESS_NOT_SET, static_cast<int>(f.address), error);
    };
    const struct { std::vector<std::string> sim; std::string err; } cases[] = {
        {with(qe.board(), {"--no-bus"}), no_device},
        {with(xo.board(), {"--no-bus"}), no_device},
        {with(qe.board(), {"--fail", "open:1:EACCES"}), say(messages::DEVICE_NOT_OPENED, "/dev/i2c-0", "Permission denied")},
        {with(qe.board(), {"--fail", "addr:1:EBUSY"}), address_refused(qe, "Device or resource busy")},
        {with(xo.board(1), {"--fail", "addr:1:EIO"}), address_refused(xo, "Input/output error")},
    };
    workdir dir;
    // A usable image, so that the bus is the only thing that can end these runs.
    const std::string image = dir.file("img.bin", scenario::xo_image(100, 1));
    for (const auto &c : cases) {
        for (bool test_mode : {false, true}) {
            const run_result r = run(c.sim, test_mode ? std::vector<std::string>{"-t", image} : std::vector<std::string>{image});
            EXPECT_EQ(r.status, 1) << c.err;
            EXPECT_EQ(r.out, "") << c.err;
            EXPECT_EQ(r.err, c.err + messages::INTERFACE_NOT_OPENED);
            // The close event is in this list as well: after a refused address, the run is
            // expected to end without one.
            EXPECT_TRUE(r.events({"cmd", "write", "smbus-read", "smbus-write", "close"}).empty()) << r.transcript;
        }
    }
}

// Plain I2C_SLAVE lets the kernel refuse an address that a driver already holds, which
// I2C_SLAVE_FORCE would override. The image does not exist, as only the first two bus events
// matter here.
TEST(BusOpening, SelectsThePlainSlaveAddressOfTheFamily)
{
    for (const family *f : scenario::families) {
        const run_result r = run(f->board(), {"-t", "/nonexistent/img.bin"});
        const std::vector<std::string> opened = r.events({"open", "ioctl"});
        // Guards the two index accesses below; a run that never got to the ioctl stops here with
        // its transcript shown.
        ASSERT_GE(opened.size(), 2u) << r.transcript;
        // Only the start is compared, since the descriptor number after "= " is of no interest.
        EXPECT_EQ(opened[0].rfind("open /dev/i2c-0 = ", 0), 0u) << opened[0];
        EXPECT_EQ(opened[1], f->with_address("ioctl I2C_SLAVE {} = 0"));
    }
}

TEST(Wrapup, ClosesTheBusBeforeReadingTheEndTime)
{
    workdir dir;
    const std::string image = dir.file("zero.bin", std::vector<uint8_t>(64, 0)); // checksum 0: test mode commits
    // Test mode leaves the simulated clock where it was, so both readings are 1000 and the elapsed
    // time is 0.
    const run_result r = run(with(qe.board(), {"--clock-start", "1000"}), {"--test", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> tail = r.events({"time", "close"});
    // The descriptor is closed between the two clock readings, so the time that closing takes is
    // part of the reported duration.
    EXPECT_EQ(tail, (std::vector<std::string>{"time 1000", "close 3", "time 1000"}));
    EXPECT_TRUE(r.out.ends_with(messages::UPGRADE_SUCCESS + say(messages::FLASH_COMPLETE, 0ll))) << r.out;
}

TEST(Wrapup, ElapsedTimeIsPrintedUnclampedWhenTheClockGoesBack)
{
    workdir dir;
    const std::string image = dir.file("one.bin", std::vector<uint8_t>{0x42});
    // The reported time is end minus start, 4901 - 5000 = -99. Clamping it to 0 or computing it
    // unsigned would print something else.
    const run_result r =
        run(with(qe.board(), {"--clock-start", "5000", "--clock-back", "100@1"}), {image});
    EXPECT_EQ(r.status, 0) << r.err;
    // Start 5000; the 1-second wait, then 100 s back, then 10 ms: 4901.01 reads as 4901.
    EXPECT_TRUE(r.out.ends_with(say(messages::FLASH_COMPLETE, -99ll))) << r.out;
}

TEST(Errors, SystemErrorTextSurvivesTheMessageBeforeIt)
{
    workdir dir;
    const std::string image = dir.file("img.bin", std::vector<uint8_t>(10, 1));
    const scenario::mcu_register &boot_version = scenario::qe_protocol::BOOT_VERSION;
    // The failure rule is built from the register's number, so it hits the first read of that very
    // register even if the number changes.
    const run_result r =
        run(with(qe.board(), {"--fail", say("read/0x%02x:1:ETIMEDOUT", boot_version.number)}), {image});
    EXPECT_EQ(r.status, 1);
    // Two messages report one failure, and both must say "Connection timed out". Printing the
    // first may change errno, so the error has to be kept from before it for the second.
    EXPECT_EQ(r.err, say(messages::READ_FAILED, boot_version.label, "Connection timed out") +
                         say(messages::BOOT_VERSION_UNKNOWN, "Connection timed out"));
}

// stdout is a pipe shared with the commands: our lines must come before the
// command each one announces.
TEST(Output, StdoutIsFlushedBeforeEveryCommand)
{
    workdir dir;
    const std::string image = dir.file("one.bin", std::vector<uint8_t>{0x05});
    // The simulated shell echoes each command into the same pipe, so r.out holds both writers'
    // lines in order of arrival. Standard output to a pipe is fully buffered, and without a flush
    // the program's own lines would arrive after the commands.
    const run_result r =
        run(with(qe.board(), {"--shell-echo"}), {image}, {.stdout_pipe_merged = true});
    EXPECT_EQ(r.status, 0);
    // One byte, 0x05, is a single page whose checksum is the byte itself, so progress goes
    // straight from 0 to 100. Each progress line comes before its ubus and LED commands, and the
    // success line before the last four gpio commands. The number types, such as size_t{0} and 0l,
    // have to fit the message formats.
    EXPECT_EQ(r.out, "gpio w mcu-download\n"
                     "gpio w mcu-watchdog\n"
                     "gpio w mcu-reset\n"
                     "gpio c mcu-reset\n" +
                         (messages::QE_START + say(messages::COMPLETE, size_t{0})) +
                         "ubus send zrt { \"mcu_flash\": 0}\n"
                         "signal-led.sh -mcu 0\n" +
                         say(messages::SENT_PAGE, 0l, 0x05) + say(messages::RECEIVED_PAGE, 0l, 0x05) +
                         say(messages::CHECKSUMS, 0x05, 0x05) + say(messages::COMPLETE, size_t{100}) +
                         "ubus send zrt { \"mcu_flash\": 100}\n"
                         "signal-led.sh -mcu 100\n" +
                         messages::UPGRADE_SUCCESS +
                         "gpio c mcu-watchdog\n"
                         "gpio w mcu-reset\n"
                         "gpio c mcu-reset\n"
                         "gpio c mcu-download\n" +
                         say(messages::FLASH_COMPLETE, 1ll));
}

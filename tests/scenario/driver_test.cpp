// SPDX-License-Identifier: MIT
// Board detection, command line, bus opening and the run's wrap-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"

using scenario::family;
using scenario::qe;
using scenario::run;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;

namespace {

// The bus device was never opened and no control line was touched.
void expect_nothing_touched(const run_result &r)
{
    // Opening other files is allowed, as only paths under /dev/i2c count here; the check below
    // then rules out commands, ioctls and transfers of any sort.
    for (const std::string &line : r.events({"open", "cmd", "ioctl"}))
        EXPECT_EQ(line.find("/dev/i2c"), std::string::npos) << line;
    EXPECT_TRUE(r.events({"cmd", "ioctl", "write", "smbus-read", "smbus-write"}).empty()) << r.transcript;
}

// A build-information file of `size` bytes with `text` placed to end at byte `end` (exclusive).
std::vector<uint8_t> build_info_with(const std::string &text, size_t end, size_t size)
{
    // The filler is 'x' and not zero, so nothing ends the text early. end must be at least
    // text.size() and at most size, or the copy would leave the vector.
    std::vector<uint8_t> bytes(size, 'x');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(end - text.size()));
    return bytes;
}

} // namespace

TEST(Detection, UnknownBoardEndsBeforeAnything)
{
    workdir dir;
    // The first board text of the qe family, which would be found if it stood within reach; the
    // last two cases place it where the search must not see it.
    const std::string qe_text = qe.board_texts[0];
    // The zero is added as a char, since one inside a literal would end the string there. The file
    // is then "a", a zero byte and the board text.
    const std::string after_zero = std::string("a") + '\0' + qe_text;
    // In the late case the text's last character is at offset 1023 and is not found. The detection
    // test below ends it at offset 1022, where it is, so the pair pins the limit to one byte.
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
        // An image, --help and no argument at all must end alike: the board is looked up before
        // the command line is judged, so not even the usage text appears.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"img.bin"}, {"--help"}, {}}) {
            const run_result r = run(c.board, args);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, "Unable to determine machine type\n") << c.name;
            expect_nothing_touched(r);
        }
    }
}

// The family shows in the address that a refused selection reports.
TEST(Detection, FamilyFromFirstBoardTextInTableOrder)
{
    workdir dir;
    const std::string qe_text = qe.board_texts[0], xo_text = xo.board_texts[0], vantor_text = xo.board_texts[1];
    // In "xo before qe" the xo text comes first in the file, yet qe is expected: the order of the
    // table decides, not the position in the file.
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
        // Failing the first address selection ends the run early with a message that names the
        // address, so no image needs to exist.
        sim.insert(sim.end(), {"--fail", "addr:1:EBUSY"});
        const run_result r = run(sim, {"img.bin"});
        EXPECT_EQ(r.status, 1) << c.name;
        // to_string prints the address in decimal, so 0x50 would read 80 in the message.
        EXPECT_EQ(r.err, "Failed to set i2c address " + std::to_string(c.found.address) +
                             ": Device or resource busy\nFailed to open i2c interface\n")
            << c.name;
    }
}

TEST(CommandLine, MisuseGivesUsageAndStatus1)
{
    // An empty unknown means usage alone. A first -t or --test is accepted, while a second one, in
    // either spelling, is named as unknown; -h and --help give the usage even after -t.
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
        const run_result r = run(qe.board(), c.args);
        // The arguments joined by spaces, to tell in a failure which case it was.
        std::string shown;
        for (const std::string &arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        const std::string prefix = c.unknown.empty() ? "" : "Unknown argument: '" + c.unknown + "'\n";
        EXPECT_EQ(r.err, prefix + scenario::usage_text()) << shown;
        // The board is a known one here, so this shows that misuse is settled before the bus is
        // opened.
        expect_nothing_touched(r);
    }
}

TEST(BusOpening, FailuresEndTheRunInTestModeToo)
{
    const std::string no_device = "Failed to open i2c device /dev/i2c-0: No such file or directory\n";
    const auto address_refused = [](const family &f, const char *error) {
        return "Failed to set i2c address " + std::to_string(f.address) + ": " + error + "\n";
    };
    // err holds only the first line, with the system's reason; the second line is the same for
    // every case and is added in the comparison.
    const struct { std::vector<std::string> sim; std::string err; } cases[] = {
        {with(qe.board(), {"--no-bus"}), no_device},
        {with(xo.board(), {"--no-bus"}), no_device},
        {with(qe.board(), {"--fail", "open:1:EACCES"}), "Failed to open i2c device /dev/i2c-0: Permission denied\n"},
        {with(qe.board(), {"--fail", "addr:1:EBUSY"}), address_refused(qe, "Device or resource busy")},
        {with(xo.board(1), {"--fail", "addr:1:EIO"}), address_refused(xo, "Input/output error")},
    };
    workdir dir;
    const std::string image = dir.file("img.bin", scenario::xo_image(100, 1));
    for (const auto &c : cases) {
        // Test mode still opens the bus and selects the address, so both modes must fail with the
        // same text.
        for (bool test_mode : {false, true}) {
            const run_result r = run(c.sim, test_mode ? std::vector<std::string>{"-t", image} : std::vector<std::string>{image});
            EXPECT_EQ(r.status, 1) << c.err;
            EXPECT_EQ(r.out, "") << c.err;
            EXPECT_EQ(r.err, c.err + "Failed to open i2c interface\n");
            // open and ioctl are left out of this list because the failing step may log one
            // itself; what matters is that no command or transfer follows.
            EXPECT_TRUE(r.events({"cmd", "write", "smbus-read", "smbus-write", "close"}).empty()) << r.transcript;
        }
    }
}

TEST(BusOpening, SelectsThePlainSlaveAddressOfTheFamily)
{
    for (const family *f : scenario::families) {
        // The image does not exist, yet the open and the selection are expected: the bus is set up
        // before the image is needed. How the run ends is not checked.
        const run_result r = run(f->board(), {"-t", "/nonexistent/img.bin"});
        const std::vector<std::string> opened = r.events({"open", "ioctl"});
        // Stops before opened[0] and opened[1] are read from a list that is too short.
        ASSERT_GE(opened.size(), 2u) << r.transcript;
        EXPECT_EQ(opened[0].rfind("open /dev/i2c-0 = ", 0), 0u) << opened[0];
        // An exact match, so a selection by I2C_SLAVE_FORCE, which ignores a driver bound to the
        // address, would fail.
        EXPECT_EQ(opened[1], f->with_address("ioctl I2C_SLAVE {} = 0"));
    }
}

TEST(Wrapup, ClosesTheBusBeforeReadingTheEndTime)
{
    workdir dir;
    const std::string image = dir.file("zero.bin", std::vector<uint8_t>(64, 0)); // checksum 0: test mode commits
    const run_result r = run(with(qe.board(), {"--clock-start", "1000"}), {"--test", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> tail = r.events({"time", "close"});
    // The order is the point: start time, close, end time. Both readings are 1000, hence the 0
    // seconds below.
    EXPECT_EQ(tail, (std::vector<std::string>{"time 1000", "close 3", "time 1000"}));
    EXPECT_TRUE(r.out.ends_with("Upgrade Success!\nFlash complete, took 0 seconds\n")) << r.out;
}

TEST(Wrapup, ElapsedTimeIsPrintedUnclampedWhenTheClockGoesBack)
{
    workdir dir;
    const std::string image = dir.file("one.bin", std::vector<uint8_t>{0x42});
    // A start of 5000 lies far above the 100 s step, so both readings stay positive and the minus
    // sign can come only from their difference, 4901 - 5000.
    const run_result r =
        run(with(qe.board(), {"--clock-start", "5000", "--clock-back", "100@1"}), {image});
    // A negative time is only printed; it does not turn a good flash into a failure.
    EXPECT_EQ(r.status, 0) << r.err;
    // Start 5000; the 1-second wait, then 100 s back, then 10 ms: 4901.01 reads as 4901.
    EXPECT_TRUE(r.out.ends_with("Flash complete, took -99 seconds\n")) << r.out;
}

TEST(Errors, SystemErrorTextSurvivesTheMessageBeforeIt)
{
    workdir dir;
    const std::string image = dir.file("img.bin", std::vector<uint8_t>(10, 1));
    // Fails the first read from 0x51, which is the boot version's, so the run ends with two
    // messages about one error.
    const run_result r = run(with(qe.board(), {"--fail", "read/0x51:1:ETIMEDOUT"}), {image});
    EXPECT_EQ(r.status, 1);
    // Both lines must give the same reason. Printing the first may change errno, so the second is
    // right only if the error was kept from before.
    EXPECT_EQ(r.err, "i2c_smbus_read_byte_data failed for Boot Version: Connection timed out\n"
                     "Failed to determine boot version: Connection timed out\n");
}

// stdout is a pipe shared with the commands: our lines must come before the
// command each one announces.
TEST(Output, StdoutIsFlushedBeforeEveryCommand)
{
    workdir dir;
    const std::string image = dir.file("one.bin", std::vector<uint8_t>{0x05});
    // A pipe makes stdout fully buffered, and --shell-echo puts the commands' own lines into the
    // same pipe. Text not flushed before a command would show up after that command's line.
    const run_result r =
        run(with(qe.board(), {"--shell-echo"}), {image}, {.stdout_pipe_merged = true});
    EXPECT_EQ(r.status, 0);
    // The whole text is compared because the order is what is tested: "Complete: 0%" has to stand
    // before the ubus and signal-led.sh lines that report it. With a single byte in the image, the
    // data checksum is that byte, 0x05.
    EXPECT_EQ(r.out, "gpio w mcu-download\n"
                     "gpio w mcu-watchdog\n"
                     "gpio w mcu-reset\n"
                     "gpio c mcu-reset\n"
                     "qe_update_mcu(305)Complete: 0%\n"
                     "ubus send zrt { \"mcu_flash\": 0}\n"
                     "signal-led.sh -mcu 0\n"
                     "Sent block 0 - Data checksum is 0x05\n"
                     "received block 0 - data checksum is 0x05\n"
                     "checksum 0x05 - checksum local 0x05\n"
                     "Complete: 100%\n"
                     "ubus send zrt { \"mcu_flash\": 100}\n"
                     "signal-led.sh -mcu 100\n"
                     "Upgrade Success!\n"
                     "gpio c mcu-watchdog\n"
                     "gpio w mcu-reset\n"
                     "gpio c mcu-reset\n"
                     "gpio c mcu-download\n"
                     "Flash complete, took 1 seconds\n");
}

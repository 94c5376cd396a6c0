// SPDX-License-Identifier: MIT
// Progress fan-out and the version probe, one call at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "family.h"
#include "harness.h"
#include "messages.h"

using messages::say;
using scenario::run_program;
using scenario::run_result;

namespace {

// Messages and the fault rule below take this register's label and number from the protocol table,
// so no test spells them out.
const scenario::mcu_register &version_register = scenario::xo_protocol::VERSION;

std::string complete(size_t percent)
{
    return say(messages::COMPLETE, percent);
}

// The probe's output: "Version check (LABEL): " and how it ends.
std::string checked(const char *label, const std::string &ending)
{
    return say(messages::VERSION_CHECK, label) + ending;
}

// All values go to one probe process as separate arguments, so a repeated value shows whether an
// earlier report in the same process suppresses a later one. `sim` holds the simulator's options
// and stays apart from the probe's own arguments.
run_result progress(const std::vector<std::string> &values, const std::vector<std::string> &sim = {})
{
    std::vector<std::string> argv = {scenario::status_probe_path(), "progress"};
    argv.insert(argv.end(), values.begin(), values.end());
    return run_program(sim, argv);
}

// `attempts` is passed on as text, and `test` only appends a last argument. The readings come from
// the `sim` options, such as --mcu-version.
run_result version(const std::vector<std::string> &sim, const char *label, const char *attempts, bool test = false)
{
    std::vector<std::string> argv = {scenario::status_probe_path(), "version", label, attempts};
    if (test)
        argv.push_back("test");
    return run_program(sim, argv);
}

// The order matters, since the caller compares whole lists: the log line, when there is one, then
// ubus, then the LED script. Both commands get `p` as the text given, and only the log message
// takes it as a number.
std::vector<std::string> report_events(const std::string &p, bool console)
{
    std::vector<std::string> events;
    if (console)
        events.push_back("syslog 29 " + say(messages::LOG_PROGRESS, std::stoul(p)));
    events.push_back("cmd ubus send zrt '{ \"mcu_flash\": " + p + "}'");
    events.push_back("cmd /sbin/signal-led.sh -mcu " + p);
    return events;
}

} // namespace

TEST(Progress, MultiplesOfFiveAlsoGoToConsoleAndLog)
{
    // The second 5 must be reported in full again, and 101 still reaches both commands although it
    // is above 100.
    const run_result r = progress({"0", "7", "100", "5", "5", "101"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, complete(0) + complete(100) + complete(5) + complete(5));
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected;
    for (auto [p, console] : {std::pair{"0", true}, {"7", false}, {"100", true}, {"5", true}, {"5", true}, {"101", false}})
        for (std::string &e : report_events(p, console))
            expected.push_back(std::move(e));
    // "openlog" is in the filter but not in the expected list, so a call to it fails the test.
    EXPECT_EQ(r.events({"syslog", "cmd", "openlog"}), expected);
    EXPECT_TRUE(r.events({"write", "smbus-read", "smbus-write", "open"}).empty()) << r.transcript;
}

TEST(Progress, JsonReachesUbusAsOneArgument)
{
    // With --shell a real shell splits the command line, so the single quotes have to keep the
    // JSON's spaces and double quotes inside one bracketed argument.
    const run_result r = progress({"35"}, {"--shell"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.events({"exec"}), (std::vector<std::string>{"exec ubus [send] [zrt] [{ \"mcu_flash\": 35}]",
                                                             "exec signal-led.sh [-mcu] [35]"}));
}

TEST(Progress, MissingCommandsChangeNothing)
{
    // The console line and exit status 0 must survive both failures, and the second error line
    // shows that the LED script is still tried after ubus fails.
    const run_result r = progress({"10"}, {"--shell-missing", "ubus", "--shell-missing", "signal-led.sh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, complete(10));
    EXPECT_EQ(r.err, "sh: 1: ubus: not found\nsh: 1: /sbin/signal-led.sh: not found\n");
    EXPECT_TRUE(r.events({"exec"}).empty());
}

TEST(VersionProbe, ReadingsAndWaits)
{
    // Readings 0, 1 and 255 are retried, while 2 and 254 are accepted. A wait follows each invalid
    // reading, the last one included: a single attempt reading 255 waits once, and 255,255,7 takes
    // three reads and two waits. In the last row five attempts use up 0,1,255,1,0, so the 9 is not
    // read and the result is the final 0.
    const struct {
        const char *label, *attempts, *readings;
        std::string out;
        size_t waits, reads;
    } cases[] = {
        {"Pre-flash", "1", "3", checked("Pre-flash", say(messages::VERSION_READ, 3) + "result 3\n"), 0, 1},
        {"Pre-flash", "1", "2", checked("Pre-flash", say(messages::VERSION_READ, 2) + "result 2\n"), 0, 1},
        {"Pre-flash", "1", "254", checked("Pre-flash", say(messages::VERSION_READ, 254) + "result 254\n"), 0, 1},
        {"Pre-flash", "1", "255", checked("Pre-flash", say(messages::VERSION_INVALID, 255) + "result 255\n"), 1, 1},
        {"Post-flash", "5", "255,255,7", checked("Post-flash", say(messages::VERSION_READ, 7) + "result 7\n"), 2, 3},
        {"Post-flash", "5", "0,1,255,1,0,9", checked("Post-flash", say(messages::VERSION_INVALID, 0) + "result 0\n"),
         5, 5},
    };
    for (const auto &c : cases) {
        const run_result r = version({"--mcu-version", c.readings}, c.label, c.attempts);
        EXPECT_EQ(r.status, 0) << c.readings;
        EXPECT_EQ(r.out, c.out) << c.readings;
        EXPECT_EQ(r.err, "") << c.readings;
        // Builds `c.waits` copies of the one-second wait; zero gives an empty list, so an accepted
        // first reading must not wait at all.
        EXPECT_EQ(r.events({"wait"}), std::vector<std::string>(c.waits, "wait 1000000us")) << c.readings;
        EXPECT_EQ(r.events({"smbus-read"}).size(), c.reads) << c.readings;
    }
}

TEST(VersionProbe, FailedReadsCountAsInvalid)
{
    // ENXIO has one number on every Linux architecture (EREMOTEIO, say, is
    // 140 on MIPS), so the printed value holds for the cross builds too.
    const run_result r =
        version({"--fail", say("read/0x%02x:*:ENXIO", version_register.number)}, "Post-flash", "5");
    EXPECT_EQ(r.status, 0);
    // The result is the negated errno, ENXIO being 6. It is printed once at the end, whereas
    // stderr gets a line for each of the five failed reads.
    EXPECT_EQ(r.out, checked("Post-flash", say(messages::VERSION_INVALID, -6) + "result -6\n"));
    std::string err;
    for (int i = 0; i < 5; ++i)
        err += say(messages::READ_FAILED, version_register.label, "No such device or address");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.events({"wait"}).size(), 5u);
}

TEST(VersionProbe, TestModeTracesEveryReadingAndReadsZero)
{
    // A reading of 9 would be accepted if it were taken from the MCU, so a result of 0 shows that
    // test mode does not use it.
    const run_result pre = version({"--mcu-version", "9"}, "Pre-flash", "1", true);
    const std::string traced = say(messages::TEST_READ, version_register.label, version_register.number);
    EXPECT_EQ(pre.out, checked("Pre-flash", traced + say(messages::VERSION_INVALID, 0) + "result 0\n"));
    EXPECT_EQ(pre.events({"wait"}), std::vector<std::string>(1, "wait 1000000us"));

    const run_result post = version({"--mcu-version", "9"}, "Post-flash", "5", true);
    std::string readings;
    for (int i = 0; i < 5; ++i)
        readings += traced;
    EXPECT_EQ(post.out, checked("Post-flash", readings + say(messages::VERSION_INVALID, 0) + "result 0\n"));
    // Test mode skips the bus but not the waits: its zero counts as invalid, so all five attempts
    // are used and each is followed by a wait.
    EXPECT_EQ(post.events({"wait"}).size(), 5u);
    EXPECT_TRUE(post.events({"smbus-read"}).empty()) << post.transcript;
}

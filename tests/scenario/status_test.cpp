// SPDX-License-Identifier: MIT
// Progress fan-out and the version probe, one call at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using scenario::run_program;
using scenario::run_result;

namespace {

// Every value goes to one run of the probe, so a test can see whether an earlier percentage
// affects a later one. `sim` holds options for the simulated board and is handed over apart from
// the probe's own arguments.
run_result progress(const std::vector<std::string> &values, const std::vector<std::string> &sim = {})
{
    std::vector<std::string> argv = {scenario::status_probe_path(), "progress"};
    argv.insert(argv.end(), values.begin(), values.end());
    return run_program(sim, argv);
}

// `attempts` stays text because it goes straight into the argument list. The optional "test" has
// to come last, after the label and the attempt count.
run_result version(const std::vector<std::string> &sim, const char *label, const char *attempts, bool test = false)
{
    std::vector<std::string> argv = {scenario::status_probe_path(), "version", label, attempts};
    if (test)
        argv.push_back("test");
    return run_program(sim, argv);
}

// The events one percentage should cause, in the order they should happen: the log line if there
// is one, then ubus, then the LED script. With p = "7" and no console, two events remain.
std::vector<std::string> report_events(const std::string &p, bool console)
{
    std::vector<std::string> events;
    if (console)
        events.push_back("syslog 29 ZRT MCU flashing: " + p + "% complete");
    events.push_back("cmd ubus send zrt '{ \"mcu_flash\": " + p + "}'");
    events.push_back("cmd /sbin/signal-led.sh -mcu " + p);
    return events;
}

} // namespace

TEST(Progress, MultiplesOfFiveAlsoGoToConsoleAndLog)
{
    // Besides the two ends, 7 is no multiple of five, the second 5 shows that a repeated value is
    // reported again, and 101 shows that a value past 100 is still passed on unclamped.
    const run_result r = progress({"0", "7", "100", "5", "5", "101"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Complete: 0%\nComplete: 100%\nComplete: 5%\nComplete: 5%\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected;
    // Only the first element names std::pair: the list's element type is deduced from it, and the
    // remaining braces convert to that type.
    for (auto [p, console] : {std::pair{"0", true}, {"7", false}, {"100", true}, {"5", true}, {"5", true}, {"101", false}})
        for (std::string &e : report_events(p, console))
            expected.push_back(std::move(e));
    // "openlog" is asked for although the expected list has none, so a call to it would fail the
    // comparison.
    EXPECT_EQ(r.events({"syslog", "cmd", "openlog"}), expected);
    EXPECT_TRUE(r.events({"write", "smbus-read", "smbus-write", "open"}).empty()) << r.transcript;
}

TEST(Progress, JsonReachesUbusAsOneArgument)
{
    const run_result r = progress({"35"}, {"--shell"});
    EXPECT_EQ(r.status, 0);
    // The brackets mark argument borders after the shell has removed the single quotes: the JSON
    // keeps its space and double quotes and still arrives as one argument.
    EXPECT_EQ(r.events({"exec"}), (std::vector<std::string>{"exec ubus [send] [zrt] [{ \"mcu_flash\": 35}]",
                                                             "exec signal-led.sh [-mcu] [35]"}));
}

TEST(Progress, MissingCommandsChangeNothing)
{
    const run_result r = progress({"10"}, {"--shell-missing", "ubus", "--shell-missing", "signal-led.sh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Complete: 10%\n");
    // Both messages come from the shell. The second shows that a missing ubus does not keep the
    // LED script from being tried.
    EXPECT_EQ(r.err, "sh: 1: ubus: not found\nsh: 1: /sbin/signal-led.sh: not found\n");
    EXPECT_TRUE(r.events({"exec"}).empty());
}

TEST(VersionProbe, ReadingsAndWaits)
{
    // 2 and 254 are the outermost readings accepted here; 0, 1 and 255 are invalid. A wait follows
    // each invalid reading, even the last one allowed, hence one wait for a single 255. In the
    // last row five attempts use up 0, 1, 255, 1, 0, so the 9 is never read and the result is the
    // fifth reading.
    const struct {
        const char *label, *attempts, *readings;
        std::string out;
        size_t waits, reads;
    } cases[] = {
        {"Pre-flash", "1", "3", "Version check (Pre-flash): 3\nresult 3\n", 0, 1},
        {"Pre-flash", "1", "2", "Version check (Pre-flash): 2\nresult 2\n", 0, 1},
        {"Pre-flash", "1", "254", "Version check (Pre-flash): 254\nresult 254\n", 0, 1},
        {"Pre-flash", "1", "255", "Version check (Pre-flash): Invalid, reports 255\nresult 255\n", 1, 1},
        {"Post-flash", "5", "255,255,7", "Version check (Post-flash): 7\nresult 7\n", 2, 3},
        {"Post-flash", "5", "0,1,255,1,0,9", "Version check (Post-flash): Invalid, reports 0\nresult 0\n", 5, 5},
    };
    for (const auto &c : cases) {
        const run_result r = version({"--mcu-version", c.readings}, c.label, c.attempts);
        EXPECT_EQ(r.status, 0) << c.readings;
        EXPECT_EQ(r.out, c.out) << c.readings;
        EXPECT_EQ(r.err, "") << c.readings;
        // Comparing whole lines checks the length of each wait, one second, as well as their
        // number.
        EXPECT_EQ(r.events({"wait"}), std::vector<std::string>(c.waits, "wait 1000000us")) << c.readings;
        EXPECT_EQ(r.events({"smbus-read"}).size(), c.reads) << c.readings;
    }
}

TEST(VersionProbe, FailedReadsCountAsInvalid)
{
    // ENXIO has one number on every Linux architecture (EREMOTEIO, say, is
    // 140 on MIPS), so the printed value holds for the cross builds too.
    const run_result r = version({"--fail", "read/0x01:*:ENXIO"}, "Post-flash", "5");
    EXPECT_EQ(r.status, 0);
    // The result is the negated errno, and the failure does not change the exit status. Each of
    // the five attempts adds its own line to stderr, while stdout gets a single verdict.
    EXPECT_EQ(r.out, "Version check (Post-flash): Invalid, reports -6\nresult -6\n");
    std::string err;
    for (int i = 0; i < 5; ++i)
        err += "i2c_smbus_read_byte_data failed for Version: No such device or address\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.events({"wait"}).size(), 5u);
}

TEST(VersionProbe, TestModeTracesEveryReadingAndReadsZero)
{
    // The simulated MCU would answer 9, yet the result is 0: test mode prints a trace in place of
    // the read. Zero is an invalid reading, so the wait still follows.
    const run_result pre = version({"--mcu-version", "9"}, "Pre-flash", "1", true);
    EXPECT_EQ(pre.out, "Version check (Pre-flash): i2cget Version: (0x01)\nInvalid, reports 0\nresult 0\n");
    EXPECT_EQ(pre.events({"wait"}), std::vector<std::string>(1, "wait 1000000us"));

    const run_result post = version({"--mcu-version", "9"}, "Post-flash", "5", true);
    std::string out = "Version check (Post-flash): ";
    for (int i = 0; i < 5; ++i)
        out += "i2cget Version: (0x01)\n";
    // Five traces but one verdict: the "Invalid" text appears once, after the last attempt.
    EXPECT_EQ(post.out, out + "Invalid, reports 0\nresult 0\n");
    EXPECT_EQ(post.events({"wait"}).size(), 5u);
    EXPECT_TRUE(post.events({"smbus-read"}).empty()) << post.transcript;
}

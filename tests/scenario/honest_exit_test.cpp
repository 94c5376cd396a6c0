// SPDX-License-Identifier: MIT
// Status 0 only when the MCU took the image, in a world that misbehaves:
// the tool started with standard descriptors closed, a second instance on
// the same board, a Ctrl-C while a command runs (a read that fails
// part-way: image_input_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "documented.h"
#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"
#include "invariant.h"

using scenario::board_setup;
using scenario::bytes;
using scenario::family;
using scenario::qe;
using scenario::read_file;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;

// With a standard descriptor closed the bus device would take its number,
// and stdio's own writes (progress lines, error texts) would reach the MCU as
// bus transfers. Each closed one is opened on /dev/null first: the run is the
// run with the descriptors open, less what they would have shown.
TEST(HonestExit, ClosedStandardDescriptorsNeverReachTheBus)
{
    board_setup wrong_checksum;
    wrong_checksum.bad = {{2, 1}};
    board_setup data_nak;
    data_nak.faults = {{"data", -1, 2, &scenario::error_named("EREMOTEIO")}};
    const struct {
        const char *name;
        const family &f;
        uint32_t seed;
        const char *redirections;
        std::vector<int> closed;
        board_setup board = {};
    } cases[] = {
        {"qe, stdout closed", qe, 91, ">&-", {1}},
        {"xo, stdout closed", xo, 92, ">&-", {1}},
        {"qe, stderr closed, a wrong checksum", qe, 91, "2>&-", {2}, wrong_checksum},
        {"xo, stderr closed, a data frame refused", xo, 92, "2>&-", {2}, data_nak},
        {"qe, all three closed", qe, 91, "<&- >&- 2>&-", {0, 1, 2}},
        {"xo, all three closed", xo, 92, "<&- >&- 2>&-", {0, 1, 2}},
    };
    for (const auto &c : cases) {
        workdir dir;
        const bytes image = c.f.image(150, c.seed);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected want = c.f.run({path, image}, c.board);
        const run_result r = scenario::run(with(c.f.sim_options(c.board), {"--image", path}), {path},
                                          {.wrapper = std::string("exec \"$@\" ") + c.redirections});

        invariant::expect_sound(r, c.f, c.name); // no byte outside the i2c-dev calls among them
        EXPECT_EQ(r.status, want.status) << c.name;
        EXPECT_EQ(c.f.flash(r), want.flash) << c.name;
        EXPECT_EQ(r.lines(), want.lines) << c.name;
        const bool out_closed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
        const bool err_closed = std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end();
        EXPECT_EQ(r.out, out_closed ? "" : want.out) << c.name;
        EXPECT_EQ(r.err, err_closed ? "" : want.err) << c.name;
        if (c.redirections == std::string("2>&-")) {
            EXPECT_NE(want.err, "") << c.name << ": the case must have something to say on stderr";
        }
        scenario::expect_events(c.f.observed(r, path), want.events, c.name);

        // Each closed descriptor on /dev/null, in order, before anything else; the bus above them.
        std::vector<std::string> opens;
        for (const std::string &line : r.events({"open"}))
            if (line.starts_with("open /dev/"))
                opens.push_back(line);
        std::vector<std::string> want_opens;
        for (const int fd : c.closed)
            want_opens.push_back("open /dev/null = " + std::to_string(fd));
        want_opens.push_back("open /dev/i2c-0 = 3");
        EXPECT_EQ(opens, want_opens) << c.name;
    }
}

// A second run on a board whose bus another run holds is refused before it
// reads the image or touches a line; a dry run beside it is not. The first
// run holds the lock while it waits for its image, a pipe nobody writes to
// yet: its one read comes before anything is touched.
TEST(HonestExit, SecondInstanceOnTheSameBusIsRefused)
{
    workdir dir;
    const bytes image = scenario::random_bytes(200, 93);
    const std::string path = dir.file("image.bin", image);
    const std::string d = dir.path();
    const std::string boot_read = qe.with_address("smbus-read {} 0x51"); // of the boot version
    // The first run is known to hold the lock once the board has seen it
    // (a tool without a lock: once it has read the boot version).
    // "$@" starts the tool (through the runner of a cross run).
    const std::string script =
        "mkfifo '" + d + "/image.pipe'\n"
        "\"$@\" '" + d + "/image.pipe' >'" + d + "/first.out' 2>'" + d + "/first.err' & first=$!\n"
        "n=0; until grep -q -e '^flock ' -e '^" + boot_read +
        "' \"$MCUSIM_TRANSCRIPT\" || [ $n = 5000 ]; do n=$((n + 1)); done\n"
        "\"$@\" '" + path + "' >'" + d + "/second.out' 2>'" + d + "/second.err'; echo $? >'" + d + "/second.status'\n"
        "\"$@\" -t '" + path + "' >'" + d + "/dry.out' 2>'" + d + "/dry.err'; echo $? >'" + d + "/dry.status'\n"
        "cat '" + path + "' >'" + d + "/image.pipe'; wait $first; echo $? >'" + d + "/first.status'";
    const run_result r = scenario::run(with(qe.board(), {"--image", path}), {}, {.wrapper = script});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(read_file(d + "/second.status"), "1\n");
    EXPECT_EQ(read_file(d + "/second.out"), "");
    EXPECT_EQ(read_file(d + "/second.err"), messages::say(messages::BUS_LOCKED, "/dev/i2c-0"));
    EXPECT_EQ(read_file(d + "/dry.status"), "0\n") << read_file(d + "/dry.err");
    EXPECT_EQ(read_file(d + "/first.status"), "0\n") << read_file(d + "/first.err");
    EXPECT_EQ(read_file(d + "/first.err"), "");
    EXPECT_EQ(qe.flash(r), qe.holds(200));
    EXPECT_EQ(r.lines(), qe.released);

    // The second run read no image and touched nothing: one boot-version
    // read and one enter sequence, the first run's, and the dry run took no lock.
    const std::vector<std::string> flocks = r.events({"flock"});
    EXPECT_EQ(flocks, (std::vector<std::string>{"flock LOCK_EX|LOCK_NB = 0", "flock LOCK_EX|LOCK_NB = -1 EAGAIN"}));
    EXPECT_EQ(r.events({"smbus-read"}).front(), boot_read + " = 0x01");
    size_t boot_reads = 0, downloads = 0, image_opens = 0;
    for (const std::string &line : scenario::split_lines(r.transcript)) {
        boot_reads += line == boot_read + " = 0x01";
        downloads += line == "cmd gpio w mcu-download";
        image_opens += line.starts_with("fopen " + path + " ");
    }
    EXPECT_EQ(boot_reads, 1u);
    EXPECT_EQ(downloads, 1u);
    EXPECT_EQ(image_opens, 1u) << "only the dry run opens image.bin";
}

// The way to wait for the bus that the README and the man page give, typed
// as they give it, waits for a flash that holds the bus and then flashes.
TEST(HonestExit, DocumentedWaitForTheBusWaitsThenFlashes)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the documented command runs the tool by name from a shell, which cannot put "
                        "MCUSIM_TEST_RUNNER in front of it; the tool's own lock is held under the runner by "
                        "SecondInstanceOnTheSameBusIsRefused, and the command itself on the armhf virtual device "
                        "(qe_bus_wait)";
    const std::string command = documented::bus_wait();
    ASSERT_NE(command, "") << "README.md and man/mcuflash.8 give no one command to wait for the bus";
    for (const family *f : scenario::families) {
        workdir dir;
        const bytes image = f->image(150, 99);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected want = f->run({path, image}, {});
        const std::string script = "cd '" + dir.path() + "' && RESULT=. && MCUFLASH='" + scenario::mcuflash_path() +
                                   "' && " + documented::bus_wait_script(command);
        const run_result r =
            scenario::run_program(with(f->sim_options(), {"--shell", "--image", path}), {"/bin/sh", "-c", script});
        ASSERT_EQ(r.status, 0) << f->name << r.err;
        EXPECT_EQ(read_file(dir.path() + "/status"), "0 0\n") << f->name << read_file(dir.path() + "/err");
        EXPECT_EQ(read_file(dir.path() + "/err"), "") << f->name;
        EXPECT_EQ(read_file(dir.path() + "/out"), want.out) << f->name;
        EXPECT_EQ(r.events({"flock"}), std::vector<std::string>(2, "flock LOCK_EX|LOCK_NB = 0")) << f->name;
        // One whole run after the other, never interleaved.
        std::vector<std::string> commands;
        for (const std::string &event : want.events)
            if (event.starts_with("cmd "))
                commands.push_back(event);
        const std::vector<std::string> once = commands;
        commands.insert(commands.end(), once.begin(), once.end());
        scenario::expect_events(r.events({"cmd"}), commands, f->name);
        EXPECT_EQ(f->flash(r), want.flash) << f->name;
        EXPECT_EQ(r.lines(), f->released) << f->name;
    }
}

// A Ctrl-C at the terminal reaches the whole foreground group. While a
// command runs, system() has the tool ignore it and only the command dies:
// the tool then ends by the same signal, with nothing sent after it.
TEST(HonestExit, InterruptDuringACommandEndsTheRun)
{
    const struct {
        const char *name;
        const family &f;
        uint32_t seed;
        const char *interrupt; // stand-in:call
        const char *command;   // the call it interrupts, as the transcript has it
        int nth;               // that command's place among its equals
    } cases[] = {
        {"qe, second gpio call", qe, 96, "gpio:2", "cmd gpio w mcu-watchdog", 1},
        {"qe, third LED call, mid-transfer", qe, 96, "signal-led.sh:3", "cmd /sbin/signal-led.sh -mcu ", 3},
        {"xo, first gpio call", xo, 97, "gpio:1", "cmd gpio w mcu-download", 1},
        {"xo, second ubus call, mid-transfer", xo, 97, "ubus:2", "cmd ubus send zrt ", 2},
    };
    for (const auto &c : cases) {
        workdir dir;
        const bytes image = c.f.image(300, c.seed);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected full = c.f.run({path, image}, {});
        const run_result r =
            scenario::run(with(c.f.board(), {"--shell"}), {path},
                          {.wrapper = std::string("MCUSIM_STANDIN_RUN='") + c.interrupt + ":kill -INT 0' exec \"$@\""});

        EXPECT_EQ(r.status, 128 + SIGINT) << c.name << r.err;
        EXPECT_EQ(scenario::split_lines(r.report).at(0), "signal SIGINT") << c.name;
        // Everything up to the interrupted command, and nothing after it.
        std::vector<std::string> want;
        int seen = 0;
        for (const std::string &event : full.events) {
            want.push_back(event);
            if (event.starts_with(c.command) && ++seen == c.nth)
                break;
        }
        ASSERT_EQ(seen, c.nth) << c.name << ": the model has no such command";
        scenario::expect_events(c.f.observed(r, path), want, c.name);
        EXPECT_TRUE(full.out.starts_with(r.out)) << c.name << r.out;
    }
}

// The commands the tool runs never inherit the bus device, nor its lock.
TEST(HonestExit, CommandsNeverInheritTheBus)
{
    for (const family *f : scenario::families) {
        workdir dir;
        const bytes image = f->image(100, 98);
        const std::string path = dir.file("image.bin", image);
        const std::string listing = dir.path() + "/fds";
        const run_result r =
            scenario::run(with(f->board(), {"--shell"}), {path},
                          {.wrapper = "MCUSIM_STANDIN_RUN='gpio:1:ls -l /proc/$$/fd >" + listing + "' exec \"$@\""});
        const std::string fds = read_file(listing);
        ASSERT_NE(fds.find(" 0 -> "), std::string::npos) << fds; // the stand-in listed its descriptors
        EXPECT_EQ(fds.find("mcusim-i2c-0"), std::string::npos) << f->name << ": " << fds;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// SPDX-License-Identifier: MIT
// Status 0 only when the MCU took the image, in a world that misbehaves:
// the tool started with standard descriptors closed, a second instance on
// the same board, a read that fails part-way, a Ctrl-C while a command runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "expect.h"
#include "framed_model.h"
#include "harness.h"
#include "invariant.h"
#include "page_model.h"

using scenario::run_result;
using scenario::workdir;
using bytes = std::vector<uint8_t>;
namespace lines = scenario::lines;

namespace {

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Events of the kinds `observed` of the family's model picks.
std::vector<std::string> observed(const run_result &r, bool qe, const std::string &path)
{
    return qe ? page_model::observed(r) : framed_model::observed(r, path);
}

} // namespace

// With a standard descriptor closed the bus device would take its number,
// and stdio's own writes (progress lines, error texts) would reach the MCU as
// bus transfers. Each closed one is opened on /dev/null first: the run is the
// run with the descriptors open, less what they would have shown.
TEST(HonestExit, ClosedStandardDescriptorsNeverReachTheBus)
{
    const bytes qe_image = scenario::random_bytes(150, 91);
    const bytes xo_image = scenario::xo_image(150, 92);
    const scenario::fault_rule data_nak{"data", -1, 2, &scenario::error_named("EREMOTEIO")};
    const struct {
        const char *name;
        bool qe;
        const char *redirections;
        std::vector<int> closed;
        page_model::board qe_board = {};
        framed_model::board xo_board = {};
    } cases[] = {
        {"qe, stdout closed", true, ">&-", {1}},
        {"xo, stdout closed", false, ">&-", {1}},
        {"qe, stderr closed, a wrong checksum", true, "2>&-", {2}, page_model::board{false, 1, {{2, 1}}, {}}},
        {"xo, stderr closed, a data frame refused", false, "2>&-", {2}, {}, framed_model::board{false, {3}, {data_nak}}},
        {"qe, all three closed", true, "<&- >&- 2>&-", {0, 1, 2}},
        {"xo, all three closed", false, "<&- >&- 2>&-", {0, 1, 2}},
    };
    for (const auto &c : cases) {
        workdir dir;
        const std::string path = dir.file("image.bin", c.qe ? qe_image : xo_image);
        const std::vector<std::string> sim = c.qe ? page_model::sim_options(c.qe_board) : framed_model::sim_options(c.xo_board);
        const scenario::expected want = c.qe ? page_model::qe_run({path, qe_image}, c.qe_board)
                                             : framed_model::xo_run({path, xo_image}, c.xo_board);
        const run_result r = scenario::run(with(sim, {"--image", path}), {path},
                                          {.wrapper = std::string("exec \"$@\" ") + c.redirections});

        const char *address = c.qe ? "0x51" : "0x50";
        invariant::expect_sound(r, address, c.name); // no byte outside the i2c-dev calls among them
        EXPECT_EQ(r.status, want.status) << c.name;
        EXPECT_EQ(r.flash(address), want.flash) << c.name;
        EXPECT_EQ(r.lines(), want.lines) << c.name;
        const bool out_closed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
        const bool err_closed = std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end();
        EXPECT_EQ(r.out, out_closed ? "" : want.out) << c.name;
        EXPECT_EQ(r.err, err_closed ? "" : want.err) << c.name;
        if (c.redirections == std::string("2>&-")) {
            EXPECT_NE(want.err, "") << c.name << ": the case must have something to say on stderr";
        }
        scenario::expect_events(observed(r, c.qe, path), want.events, c.name);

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
    // The first run is known to hold the lock once the board has seen it
    // (a tool without a lock: once it has read the boot version).
    // "$@" starts the tool (through the runner of a cross run).
    const std::string script =
        "mkfifo '" + d + "/image.pipe'\n"
        "\"$@\" '" + d + "/image.pipe' >'" + d + "/first.out' 2>'" + d + "/first.err' & first=$!\n"
        "n=0; until grep -q -e '^flock ' -e '^smbus-read 0x51 0x51' \"$MCUSIM_TRANSCRIPT\" || [ $n = 5000 ]; do n=$((n + 1)); done\n"
        "\"$@\" '" + path + "' >'" + d + "/second.out' 2>'" + d + "/second.err'; echo $? >'" + d + "/second.status'\n"
        "\"$@\" -t '" + path + "' >'" + d + "/dry.out' 2>'" + d + "/dry.err'; echo $? >'" + d + "/dry.status'\n"
        "cat '" + path + "' >'" + d + "/image.pipe'; wait $first; echo $? >'" + d + "/first.status'";
    const run_result r = scenario::run(with(scenario::qe_board, {"--image", path}), {}, {.wrapper = script});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(read_file(d + "/second.status"), "1\n");
    EXPECT_EQ(read_file(d + "/second.out"), "");
    EXPECT_EQ(read_file(d + "/second.err"), "/dev/i2c-0 is locked by another process\n");
    EXPECT_EQ(read_file(d + "/dry.status"), "0\n") << read_file(d + "/dry.err");
    EXPECT_EQ(read_file(d + "/first.status"), "0\n") << read_file(d + "/first.err");
    EXPECT_EQ(read_file(d + "/first.err"), "");
    EXPECT_EQ(r.flash("0x51"), "flash 0x51 holds image (200 bytes)");
    EXPECT_EQ(r.lines(), lines::qe_released);

    // The second run read no image and touched nothing: one boot-version
    // read and one enter sequence, the first run's, and the dry run took no lock.
    const std::vector<std::string> flocks = r.events({"flock"});
    EXPECT_EQ(flocks, (std::vector<std::string>{"flock LOCK_EX|LOCK_NB = 0", "flock LOCK_EX|LOCK_NB = -1 EAGAIN"}));
    EXPECT_EQ(r.events({"smbus-read"}).front(), "smbus-read 0x51 0x51 = 0x01");
    size_t boot_reads = 0, downloads = 0, image_opens = 0;
    for (const std::string &line : scenario::split_lines(r.transcript)) {
        boot_reads += line == "smbus-read 0x51 0x51 = 0x01";
        downloads += line == "cmd gpio w mcu-download";
        image_opens += line.starts_with("fopen " + path + " ");
    }
    EXPECT_EQ(boot_reads, 1u);
    EXPECT_EQ(downloads, 1u);
    EXPECT_EQ(image_opens, 1u) << "only the dry run opens image.bin";
}

// A read that fails after it has delivered bytes is no end of file: a
// terminal whose other side goes away ends the read with EIO.
TEST(HonestExit, ReadErrorPartWayIsRefusedBeforeAnything)
{
    for (const bool qe : {true, false}) {
        const std::string name = qe ? "qe" : "xo";
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave_path = ptsname(master);
        const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        const bytes head = qe ? scenario::random_bytes(300, 94) : scenario::xo_image(300, 95);
        ASSERT_EQ(write(master, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // The pty hands written bytes on asynchronously: wait until the slave
        // has them all, or an empty queue below would not mean the tool read them.
        int queued = 0;
        for (int i = 0; i < 5000 && queued < static_cast<int>(head.size()); ++i) {
            if (ioctl(slave, FIONREAD, &queued) != 0)
                queued = 0;
            usleep(1000);
        }
        ASSERT_EQ(queued, static_cast<int>(head.size())) << name;

        // Once the tool has taken the bytes, the other side goes away.
        std::atomic<bool> taken = false;
        std::thread hang_up([&] {
            for (int i = 0; i < 20000; ++i) {
                int pending = -1;
                if (ioctl(slave, FIONREAD, &pending) == 0 && pending == 0) {
                    taken = true;
                    break;
                }
                usleep(1000);
            }
            usleep(50000);
            close(master);
        });
        const run_result r = scenario::run(qe ? scenario::qe_board : scenario::xo_board, {slave_path});
        hang_up.join();
        close(slave);

        EXPECT_TRUE(taken) << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "'" + slave_path + "' read error\n") << name;
        EXPECT_TRUE(r.events({"cmd", "smbus-read", "smbus-write", "write"}).empty()) << name << r.transcript;
        EXPECT_EQ(r.lines(), lines::never) << name;
    }
}

// A Ctrl-C at the terminal reaches the whole foreground group. While a
// command runs, system() has the tool ignore it and only the command dies:
// the tool then ends by the same signal, with nothing sent after it.
TEST(HonestExit, InterruptDuringACommandEndsTheRun)
{
    const struct {
        const char *name;
        bool qe;
        const char *interrupt; // stand-in:call
        const char *command;   // the call it interrupts, as the transcript has it
        int nth;               // that command's place among its equals
    } cases[] = {
        {"qe, second gpio call", true, "gpio:2", "cmd gpio w mcu-watchdog", 1},
        {"qe, third LED call, mid-transfer", true, "signal-led.sh:3", "cmd /sbin/signal-led.sh -mcu ", 3},
        {"xo, first gpio call", false, "gpio:1", "cmd gpio w mcu-download", 1},
        {"xo, second ubus call, mid-transfer", false, "ubus:2", "cmd ubus send zrt ", 2},
    };
    for (const auto &c : cases) {
        workdir dir;
        const bytes image = c.qe ? scenario::random_bytes(300, 96) : scenario::xo_image(300, 97);
        const std::string path = dir.file("image.bin", image);
        const scenario::expected full = c.qe ? page_model::qe_run({path, image}, {}) : framed_model::xo_run({path, image}, {});
        const run_result r =
            scenario::run(with(c.qe ? scenario::qe_board : scenario::xo_board, {"--shell"}), {path},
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
        scenario::expect_events(observed(r, c.qe, path), want, c.name);
        EXPECT_TRUE(full.out.starts_with(r.out)) << c.name << r.out;
    }
}

// The commands the tool runs never inherit the bus device, nor its lock.
TEST(HonestExit, CommandsNeverInheritTheBus)
{
    for (const bool qe : {true, false}) {
        workdir dir;
        const bytes image = qe ? scenario::random_bytes(100, 98) : scenario::xo_image(100, 99);
        const std::string path = dir.file("image.bin", image);
        const std::string listing = dir.path() + "/fds";
        const run_result r =
            scenario::run(with(qe ? scenario::qe_board : scenario::xo_board, {"--shell"}), {path},
                          {.wrapper = "MCUSIM_STANDIN_RUN='gpio:1:ls -l /proc/$$/fd >" + listing + "' exec \"$@\""});
        const std::string fds = read_file(listing);
        ASSERT_NE(fds.find(" 0 -> "), std::string::npos) << fds; // the stand-in listed its descriptors
        EXPECT_EQ(fds.find("mcusim-i2c-0"), std::string::npos) << (qe ? "qe: " : "xo: ") << fds;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// SPDX-License-Identifier: MIT
// The image as each family's run takes it: read once, whole, before the MCU
// is touched. Paths that lead to no usable file end with their message
// before any transfer; a pipe written once flashes like a file; a file
// changed after the read changes nothing; a read that fails part-way is no
// end of file.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "expect.h"
#include "family.h"
#include "fifo_feeder.h"
#include "harness.h"
#include "messages.h"
#include "invariant.h"

using scenario::bytes;
using scenario::family;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
namespace fs = std::filesystem;
namespace lines = scenario::lines;

namespace {

class ImageInput : public ::testing::TestWithParam<const family *> {};

// A named pipe that stays one, whose writer, once a reader has opened it,
// sends `data` and closes, or, when `endless`, goes on sending zero bytes
// until the reader stops.
std::unique_ptr<scenario::fifo_feeder> pipe_writer(const std::string &path, const bytes &data, bool endless)
{
    return std::make_unique<scenario::fifo_feeder>(path, std::vector<bytes>{data},
                                                   scenario::fifo_feeder::options{.stays = true, .endless = endless});
}

enum class source {
    directory,
    dangling_link,
    link_loop,
    below_a_file,
    name_too_long,
    dev_null,
    dev_zero,
    silent_pipe,
    endless_pipe,
};

// Makes the image path of `kind` in `dir`; a pipe's writer goes to `writer`.
std::string make_source(source kind, const family &f, const workdir &dir,
                        std::unique_ptr<scenario::fifo_feeder> &writer)
{
    const std::string base = dir.path() + "/";
    switch (kind) {
    case source::directory:
        fs::create_directory(base + "image.d");
        return base + "image.d";
    case source::dangling_link:
        fs::create_symlink(base + "gone.bin", base + "link.bin");
        return base + "link.bin";
    case source::link_loop:
        fs::create_symlink(base + "loop_b", base + "loop_a");
        fs::create_symlink(base + "loop_a", base + "loop_b");
        return base + "loop_a";
    case source::below_a_file:
        dir.file("plain.bin", f.image(100, 1));
        return base + "plain.bin/image.bin";
    case source::name_too_long:
        return base + std::string(300, 'n');
    case source::dev_null:
        return "/dev/null";
    case source::dev_zero:
        return "/dev/zero";
    case source::silent_pipe:
        writer = pipe_writer(base + "image.pipe", bytes{}, false);
        return base + "image.pipe";
    case source::endless_pipe:
        // A valid image, so that only the size can stop it.
        writer = pipe_writer(base + "image.pipe", f.image(64, 2), true);
        return base + "image.pipe";
    }
    return "";
}

// The whole ending as the model has it (a dry run too, which expect_ending
// would not take: it ends with status 0 and the flash untouched).
void expect_model(const run_result &r, const family &f, const std::string &path, const scenario::expected &want,
                  const std::string &name)
{
    EXPECT_EQ(r.status, want.status) << name;
    EXPECT_EQ(r.out, want.out) << name;
    EXPECT_EQ(r.err, want.err) << name;
    EXPECT_EQ(r.lines(), want.lines) << name;
    EXPECT_EQ(f.flash(r), want.flash) << name;
    scenario::expect_events(f.observed(r, path), want.events, name);
}

// The framed family's words for an image whose header bytes are wrong.
std::string header_message(const std::string &path, uint8_t b2, uint8_t b3, uint8_t b4)
{
    return messages::say(messages::XO_HEADER_INVALID, path.c_str(), b2, b3, b4) + "\n";
}

// The tool's words for a file of zero bytes that never ends: larger than a
// page image may be, and a framed image's header of zeros.
std::string endless_zeros(const family &f, const std::string &path)
{
    return &f == &scenario::xo ? header_message(path, 0, 0, 0) : f.too_large(path);
}

// On Linux a directory opens for reading and the read fails (EISDIR): the
// read-error rows of each family must catch it, not a zero-byte flash. Every
// one is refused before the MCU is touched, a pipe too: the image is read
// once, whole, before anything else.
TEST_P(ImageInput, UnusableFilesEndWithTheirMessageBeforeAnyTransfer)
{
    const family &f = *GetParam();
    const auto not_open = [](const char *error) { return messages::say(messages::IMAGE_NOT_OPENED, "@", error); };
    const struct {
        const char *name;
        source kind;
        std::string err; // '@' stands for the path
        const char *opened; // how the image's fopen line ends
    } cases[] = {
        {"directory", source::directory, f.empty("@"), "ok"},
        {"dangling symlink", source::dangling_link, not_open("No such file or directory"), "-1 ENOENT"},
        {"symlink loop", source::link_loop, not_open("Too many levels of symbolic links"), "-1 ELOOP"},
        {"below a regular file", source::below_a_file, not_open("Not a directory"), "-1 ENOTDIR"},
        {"name too long", source::name_too_long, not_open("File name too long"), "-1 ENAMETOOLONG"},
        {"/dev/null", source::dev_null, f.empty("@"), "ok"},
        {"/dev/zero", source::dev_zero, endless_zeros(f, "@"), "ok"},
        {"pipe closed without a byte", source::silent_pipe, f.empty("@"), "ok"},
        {"pipe that never ends", source::endless_pipe, f.too_large("@"), "ok"},
    };
    for (const auto &c : cases) {
        workdir dir;
        std::unique_ptr<scenario::fifo_feeder> writer;
        const std::string path = make_source(c.kind, f, dir, writer);
        const run_result r = scenario::run(f.board(), {path});
        writer.reset();

        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, scenario::replaced(c.err, "@", path)) << c.name;
        EXPECT_EQ(r.image_opens(), std::vector<std::string>{"fopen " + path + " rb = " + c.opened}) << c.name;
        // No trace, no probe, no line, no transfer.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(r.events({"cmd", "smbus-read", "smbus-write", "write"}).empty()) << c.name << r.transcript;
        EXPECT_EQ(f.flash(r), f.untouched()) << c.name;
        EXPECT_EQ(r.lines(), lines::never) << c.name;
    }
}

// An image that cannot be sent is refused before the MCU is touched: no
// control line, wait, trace or transfer, in test mode too. The transfer
// keeps its own checks: the file may change after the check.
TEST_P(ImageInput, UnusableImageNeverTouchesTheMcu)
{
    const family &f = *GetParam();
    const struct {
        const char *name;
        std::optional<bytes> file;  // nullopt: no such file
        const char *device;         // read in place of a written file
        std::string err;            // '@' stands for the image path
    } cases[] = {
        {"missing", std::nullopt, nullptr, messages::say(messages::IMAGE_NOT_OPENED, "@", "No such file or directory")},
        {"empty", bytes{}, nullptr, f.empty("@")},
        {"a directory", bytes{}, "dir", f.empty("@")},
        {"one byte too many", f.image(f.image_limit + 1, 3), nullptr, f.too_large("@")},
        {"a device that delivers nothing", bytes{}, "/dev/null", f.empty("@")},
        {"a device that never ends", bytes(f.image_limit + 1, 0), "/dev/zero", endless_zeros(f, "@")},
    };
    for (const auto &c : cases) {
        for (const bool test : {false, true}) {
            const std::string name = std::string(c.name) + (test ? ", test mode" : "");
            workdir dir;
            std::string path = dir.path() + "/image.bin";
            if (c.device && std::string(c.device) == "dir")
                fs::create_directory(path);
            else if (c.device)
                path = c.device;
            else if (c.file)
                dir.file("image.bin", *c.file);
            scenario::board_setup b;
            b.test_mode = test;
            const run_result r = scenario::run(f.sim_options(b), scenario::tool_args(path, test));
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.out, "") << name;
            EXPECT_EQ(r.err, scenario::replaced(c.err, "@", path)) << name;
            EXPECT_TRUE(r.events({"cmd", "wait", "write", "smbus-read", "smbus-write"}).empty())
                << name << r.transcript;
            EXPECT_EQ(r.lines(), lines::never) << name;
            EXPECT_EQ(f.flash(r), f.untouched()) << name;
            scenario::expect_others_untouched(r, f, name);
            invariant::expect_key_hidden(r, name);
            expect_model(r, f, path, f.run({path, c.file}, b), name);
        }
    }
}

// The image is read once, whole, before anything of the MCU: a file that
// the board removes, empties or cuts later (at the first wait of a run, the
// second of a dry run) changes nothing, and the MCU gets the image as it was.
TEST_P(ImageInput, ImageChangedAfterTheReadChangesNothing)
{
    const family &f = *GetParam();
    const bytes good = f.image(300, 5);
    bytes other_header = good;
    other_header[4] ^= 0x01;
    const struct {
        const char *name;
        std::optional<bytes> then; // nullopt: removed
        bool test_mode = false;
    } cases[] = {
        {"removed", std::nullopt},
        {"removed, test mode", std::nullopt, true},
        {"emptied", bytes{}},
        {"cut to its first 100 bytes", bytes(good.begin(), good.begin() + 100)},
        {"header broken", other_header},
        {"grown past the limit", f.image(f.image_limit + 1, 6)},
    };
    for (const auto &c : cases) {
        workdir dir;
        const std::string path = dir.file("image.bin", good);
        const std::string reference = dir.file("reference.bin", good);
        const std::string swap = std::string(c.test_mode ? "2:" : "1:") + path;
        scenario::board_setup b;
        b.test_mode = c.test_mode;
        const run_result r =
            scenario::run(with(f.sim_options(b), {"--image", reference, "--swap",
                                                  c.then ? swap + ":" + dir.file("new.bin", *c.then) : swap}),
                          scenario::tool_args(path, c.test_mode));
        EXPECT_EQ(r.events({"swap"}).size(), 1u) << c.name << r.transcript;
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(f.flash(r), c.test_mode ? f.untouched() : f.holds(good.size())) << c.name;
        EXPECT_EQ(r.lines(), c.test_mode ? lines::never : f.released) << c.name;
        scenario::expect_others_untouched(r, f, c.name);
        invariant::expect_key_hidden(r, c.name);
        expect_model(r, f, path, f.run({path, good}, b), c.name);
    }
}

// One read takes the whole image, so a pipe written once is as good as a
// file, up to the largest image; the path stays a pipe that nobody writes
// to, which a second read would wait on.
TEST_P(ImageInput, PipeWrittenOnceFlashesWhole)
{
    const family &f = *GetParam();
    for (const bool test_mode : {false, true}) {
        const std::string name = test_mode ? "pipe, test mode" : "pipe";
        workdir dir;
        const std::string path = dir.path() + "/image.pipe";
        const bytes image = f.image(f.image_limit, 54);
        const std::string reference = dir.file("reference.bin", image);
        scenario::board_setup b;
        b.test_mode = test_mode;
        run_result r;
        {
            const auto pipe = pipe_writer(path, image, false);
            r = scenario::run(with(f.sim_options(b), {"--image", reference}), scenario::tool_args(path, test_mode));
            EXPECT_EQ(pipe->served(), 1) << name;
        }
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.image_opens(), std::vector<std::string>{"fopen " + path + " rb = ok"}) << name;
        EXPECT_EQ(f.flash(r), test_mode ? f.untouched() : f.holds(image.size())) << name;
        EXPECT_EQ(r.lines(), test_mode ? lines::never : f.released) << name;
        scenario::expect_others_untouched(r, f, name);
        invariant::expect_key_hidden(r, name);
        expect_model(r, f, path, f.run({path, image}, b), name);
    }
}

// A read that fails after it has delivered bytes is no end of file: a
// terminal whose other side goes away ends the read with EIO.
TEST_P(ImageInput, ReadErrorPartWayIsRefusedBeforeAnything)
{
    const family &f = *GetParam();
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
    const bytes head = f.image(300, 94);
    ASSERT_EQ(write(master, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The pty hands written bytes on asynchronously: wait until the slave
    // has them all, or an empty queue below would not mean the tool read them.
    int queued = 0;
    for (int i = 0; i < 5000 && queued < static_cast<int>(head.size()); ++i) {
        if (ioctl(slave, FIONREAD, &queued) != 0)
            queued = 0;
        usleep(1000);
    }
    ASSERT_EQ(queued, static_cast<int>(head.size()));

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
    const run_result r = scenario::run(f.board(), {slave_path});
    hang_up.join();
    close(slave);

    EXPECT_TRUE(taken);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, messages::say(messages::IMAGE_READ_ERROR, slave_path.c_str()));
    EXPECT_TRUE(r.events({"cmd", "smbus-read", "smbus-write", "write"}).empty()) << r.transcript;
    EXPECT_EQ(r.lines(), lines::never);
}

INSTANTIATE_TEST_SUITE_P(Families, ImageInput, ::testing::ValuesIn(scenario::families), scenario::family_name);

} // namespace

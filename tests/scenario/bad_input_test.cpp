// SPDX-License-Identifier: MIT
// Inputs that are broken, odd or hostile: image paths that do not lead to a
// usable file, names full of shell syntax, build-information files of every
// shape, and command lines the parser has to reject or pass through. Each
// ends with its own message and status, none hangs, and no part of a path
// ever reaches a shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "expect.h"
#include "fifo_feeder.h"
#include "harness.h"

using scenario::with;
using scenario::run;
using scenario::run_result;
using scenario::workdir;
using bytes = std::vector<uint8_t>;

namespace {

namespace fs = std::filesystem;

using scenario::qe_board;
using scenario::xo_board;
namespace lines = scenario::lines;

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// fopen lines of anything but the build-information file.
std::vector<std::string> image_opens(const run_result &r)
{
    std::vector<std::string> opens;
    for (const std::string &line : r.events({"fopen"}))
        if (!line.starts_with("fopen /etc/halvern_build_info "))
            opens.push_back(line);
    return opens;
}

// A named pipe whose writer, once a reader has opened it, sends `data` and
// closes, or, when `endless`, goes on sending zero bytes until the reader stops.
std::unique_ptr<scenario::fifo_feeder> pipe_writer(const std::string &path, const bytes &data, bool endless)
{
    return std::make_unique<scenario::fifo_feeder>(path, std::vector<bytes>{data},
                                                   scenario::fifo_feeder::options{.stays = true, .endless = endless});
}

// Runs with the working directory set to `dir`, so that relative names and
// anything a shell might create land there.
class in_directory {
public:
    explicit in_directory(const std::string &dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~in_directory() { fs::current_path(before_); }
    in_directory(const in_directory &) = delete;
    in_directory &operator=(const in_directory &) = delete;

private:
    fs::path before_;
};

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
std::string make_source(source kind, const workdir &dir, std::unique_ptr<scenario::fifo_feeder> &writer)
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
        dir.file("plain.bin", scenario::xo_image(100, 1));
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
        // A valid header, so that only the size can stop it.
        writer = pipe_writer(base + "image.pipe", scenario::xo_image(64, 2), true);
        return base + "image.pipe";
    }
    return "";
}

} // namespace

// On Linux a directory opens for reading and the read fails (EISDIR): the
// read-error rows of each family must catch it, not a zero-byte flash. Every
// one is refused before the MCU is touched, a pipe too: the image is read
// once, whole, before anything else.
TEST(BadImagePath, UnusableFilesEndWithTheirMessageBeforeAnyTransfer)
{
    const std::string not_open = "Could not open @ (";
    const struct {
        const char *name;
        source kind;
        std::string qe_err; // '@' stands for the path; empty: not run on qe
        std::string xo_err;
        const char *opened; // how the image's fopen line ends
    } cases[] = {
        {"directory", source::directory, "'@' read error\n", "File @ appears invalid\n", "ok"},
        {"dangling symlink", source::dangling_link, not_open + "No such file or directory)\n",
         not_open + "No such file or directory)\n", "-1 ENOENT"},
        {"symlink loop", source::link_loop, not_open + "Too many levels of symbolic links)\n",
         not_open + "Too many levels of symbolic links)\n", "-1 ELOOP"},
        {"below a regular file", source::below_a_file, not_open + "Not a directory)\n",
         not_open + "Not a directory)\n", "-1 ENOTDIR"},
        {"name too long", source::name_too_long, not_open + "File name too long)\n",
         not_open + "File name too long)\n", "-1 ENAMETOOLONG"},
        {"/dev/null", source::dev_null, "", "File @ appears invalid\n", "ok"},
        {"/dev/zero", source::dev_zero, "",
         "File @ has invalid bytes - expecting start of file to be: XX:XX:00:20:C5 vs actual: XX:XX:00:00:00\n", "ok"},
        {"pipe closed without a byte", source::silent_pipe, "'@' read error\n", "File @ appears invalid\n", "ok"},
        {"pipe that never ends", source::endless_pipe, "File @ is too large, the MCU takes at most 8192 bytes\n",
         "File @ is too large, the MCU takes at most 32760 bytes\n", "ok"},
    };
    for (const auto &c : cases) {
        for (const bool qe : {true, false}) {
            const std::string &want = qe ? c.qe_err : c.xo_err;
            if (want.empty())
                continue;
            const std::string name = std::string(c.name) + (qe ? " (qe)" : " (xo)");
            workdir dir;
            std::unique_ptr<scenario::fifo_feeder> writer;
            const std::string path = make_source(c.kind, dir, writer);
            const run_result r = run(qe ? qe_board : xo_board, {path});
            writer.reset();

            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.err, replaced(want, "@", path)) << name;
            EXPECT_EQ(image_opens(r), std::vector<std::string>{"fopen " + path + " rb = " + c.opened}) << name;
            // No trace, no probe, no line, no transfer.
            EXPECT_EQ(r.out, "") << name;
            EXPECT_TRUE(r.events({"cmd", "smbus-read", "smbus-write", "write"}).empty()) << name << r.transcript;
            EXPECT_EQ(r.flash(qe ? "0x51" : "0x50"), std::string("flash ") + (qe ? "0x51" : "0x50") + " untouched")
                << name;
            EXPECT_EQ(r.lines(), lines::never) << name;
        }
    }
}

// One read takes the whole image, so a pipe written once is as good as a file.
TEST(BadImagePath, QePipeWrittenOnceFlashesWhole)
{
    workdir dir;
    const bytes image = scenario::random_bytes(200, 3);
    const std::string reference = dir.file("reference.bin", image);
    const std::string path = dir.path() + "/image.pipe";
    run_result r;
    {
        const auto writer = pipe_writer(path, image, false);
        r = run(with(qe_board, {"--image", reference}), {path});
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(image_opens(r), std::vector<std::string>{"fopen " + path + " rb = ok"});
    EXPECT_EQ(r.flash("0x51"), "flash 0x51 holds image (200 bytes)");
    EXPECT_EQ(r.lines(), lines::qe_released);
}

// Names full of shell syntax. A run with such a name must be the run with a
// plain name, byte for byte, with the name only where the file is opened and
// in the messages; the commands, run by a real shell here, never carry it.
TEST(BadImagePath, NamesNeverReachAShell)
{
    const char *const names[] = {
        "with space.bin",
        " leading space.bin",
        "it's.bin",
        "say \"hi\".bin",
        "a;touch pwned;b.bin",
        "$(touch pwned).bin",
        "`touch pwned`.bin",
        "x'$(touch pwned)'.bin",
        "x\"$(touch pwned)\".bin",
        "x' ; touch pwned ; '.bin",
        "a >pwned",
        "a|touch pwned",
        "a&&touch pwned",
        "nl\ntouch pwned\n.bin",
        "%s%n%s%n.bin",
        "*",
    };
    // Only the commands the tool is meant to run, recorded as given to
    // system() and as the stand-ins saw their arguments.
    const std::regex command_shape(
        R"(cmd (gpio [wc] mcu-(download|watchdog|reset)|ubus send zrt '\{ "mcu_flash": \d+\}'|/sbin/signal-led\.sh -mcu \d+))"
        R"(|exec (gpio \[[wc]\] \[mcu-(download|watchdog|reset)\]|ubus \[send\] \[zrt\] \[\{ "mcu_flash": \d+\}\]|signal-led\.sh \[-mcu\] \[\d+\]))");

    workdir dir;
    const in_directory here(dir.path());
    const std::string marker = dir.path() + "/pwned";
    const bytes image = scenario::xo_image(100, 4);

    // Each payload does create the marker when a shell sees it, unquoted,
    // in single quotes or in double quotes: its absence below means something.
    for (const char *name : names) {
        const std::string n = name;
        if (n.find("pwned") == std::string::npos)
            continue;
        bool live = false;
        for (const std::string &form : {": " + n, ": '" + n + "'", ": \"" + n + "\""}) {
            (void)!system((form + " 2>/dev/null").c_str());
            live = live || fs::exists(marker);
            fs::remove(marker);
        }
        EXPECT_TRUE(live) << "payload never runs: " << n;
    }

    dir.file("plain.bin", image);
    for (const auto &family : {qe_board, xo_board}) {
        const std::vector<std::string> sim = with(family, {"--shell"});
        const run_result plain = run(sim, {"plain.bin"});
        const run_result plain_missing = run(sim, {"missing.bin"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_FALSE(plain.events({"exec"}).empty()) << "the commands did not run through a shell";
        ASSERT_EQ(plain_missing.status, 1);
        ASSERT_EQ(plain_missing.err, "Could not open missing.bin (No such file or directory)\n");

        for (const char *name : names) {
            const std::string shown = family[1] + name;
            for (const bool present : {true, false}) {
                if (present)
                    dir.file(name, image);
                const run_result r = run(sim, {name});
                const run_result &like = present ? plain : plain_missing;
                const std::string was = present ? "plain.bin" : "missing.bin";
                EXPECT_EQ(r.status, like.status) << shown;
                EXPECT_EQ(r.out, like.out) << shown;
                EXPECT_EQ(r.err, replaced(like.err, was, name)) << shown;
                EXPECT_EQ(r.transcript, replaced(like.transcript, was, name)) << shown;
                EXPECT_EQ(r.report, like.report) << shown;
                for (const std::string &line : r.events({"cmd", "exec"}))
                    EXPECT_TRUE(std::regex_match(line, command_shape)) << shown << ": " << line;
                EXPECT_FALSE(fs::exists(marker)) << shown;
                fs::remove(marker);
                fs::remove(name);
            }
        }
        const std::string address = family == qe_board ? "0x51" : "0x50";
        EXPECT_EQ(plain.flash(address), "flash " + address + " holds image (100 bytes)") << plain.report;
    }
}

namespace {

bytes text_bytes(std::string_view text)
{
    return bytes(text.begin(), text.end());
}

bytes joined(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// `size` bytes of `fill` with `text` ending at byte `end` (exclusive).
bytes placed(std::string_view text, size_t end, size_t size, bytes fill = {})
{
    if (fill.empty())
        fill.assign(size, 'x');
    std::copy(text.begin(), text.end(), fill.begin() + static_cast<long>(end - text.size()));
    return fill;
}

// Random bytes without a zero byte, so that all of them take part.
bytes garbage(size_t size, uint32_t seed)
{
    bytes b = scenario::random_bytes(size, seed);
    for (uint8_t &byte : b)
        byte = byte ? byte : 0x01;
    return b;
}

} // namespace

// Only the first 1,023 bytes count, and only up to a zero byte; a huge file
// costs no more than a small one.
TEST(BadBuildInfo, OnlyTheTextBeforeAZeroByteInTheWindowCounts)
{
    const size_t mib8 = 8u << 20;
    bytes zero_early = garbage(4096, 5);
    zero_early[10] = 0;
    const struct {
        const char *name;
        bytes info;
        int address; // 81 qe, 80 xo, 0 none
    } cases[] = {
        {"zero bytes first", joined({{0, 0, 0}, text_bytes("board: qe\n")}), 0},
        {"a zero byte hides the winner", joined({text_bytes("board: xo\n"), {0}, text_bytes("board: qe\n")}), 80},
        {"text broken by a zero byte", joined({text_bytes("board: q"), {0}, text_bytes("e\n")}), 0},
        {"binary garbage", garbage(4096, 6), 0},
        {"binary garbage around a text", placed("board: vantor", 700, 4096, garbage(4096, 7)), 80},
        {"binary garbage, zero byte before the text", placed("board: qe", 500, 4096, zero_early), 0},
        {"bytes above 0x7f next to the text", joined({{0xff, 0xfe}, text_bytes("board: qe"), {0x80, 0xc3}}), 81},
        {"near misses", text_bytes("board:qe\nboard:\tqe\nboard:  xo\nboard : vantor\nboard: x o\n"), 0},
        {"1,023 bytes, text at the end", placed("board: qe", 1023, 1023), 81},
        {"1,024 bytes, text at the end", placed("board: qe", 1024, 1024), 0},
        {"qe cut by the window, xo inside", placed("board: qe", 1024, 1024, placed("board: xo", 9, 1024)), 80},
        {"8 MiB, text first", placed("board: xo", 9, mib8), 80},
        {"8 MiB, text in the middle", placed("board: qe", mib8 / 2, mib8), 0},
        {"8 MiB, text at the end", placed("board: qe", mib8, mib8), 0},
    };
    workdir dir;
    for (const auto &c : cases) {
        const std::string info = dir.file("build_info", c.info);
        const run_result r = run({"--build-info", info, "--fail", "addr:1:EBUSY"}, {"img.bin"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.events({"fopen"}), std::vector<std::string>{"fopen /etc/halvern_build_info r = ok"}) << c.name;
        if (c.address) {
            EXPECT_EQ(r.err, "Failed to set i2c address " + std::to_string(c.address) +
                                 ": Device or resource busy\nFailed to open i2c interface\n")
                << c.name;
        } else {
            EXPECT_EQ(r.err, "Unable to determine machine type\n") << c.name;
            EXPECT_TRUE(r.events({"open", "ioctl", "cmd"}).empty()) << c.name << r.transcript;
        }
    }
}

// Command lines the parser must refuse, and those it must treat exactly as a
// simpler one: an empty string is an image path, anything after the image
// is ignored, and the test option counts only in front.
TEST(BadCommandLine, RefusedOrSameAsTheSimpleForm)
{
    workdir dir;
    const std::string img = dir.file("img.bin", bytes{0x00}); // checksum 0: a test run commits it too
    const std::string could_not_open_empty = "Could not open  (No such file or directory)\n";
    // The flash is judged against the image whatever the last argument is.
    const std::vector<std::string> qe = with(qe_board, {"--image", img});

    // The simple forms, checked on their own.
    const run_result real = run(qe, {img});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(real.flash("0x51"), "flash 0x51 holds image (1 bytes)");
    EXPECT_EQ(real.lines(), lines::qe_released);
    EXPECT_TRUE(real.out.ends_with("Upgrade Success!\nFlash complete, took 1 seconds\n")) << real.out;

    const run_result test = run(qe, {"-t", img});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(test.err, "");
    EXPECT_EQ(test.lines(), lines::never);
    EXPECT_TRUE(test.out.starts_with("qe_update_mcu(305)i2cget Boot Version: (0x51)\n")) << test.out;

    // The image is refused before the MCU is touched, in a real run and a dry run alike.
    const run_result empty = run(qe, {""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, could_not_open_empty);
    EXPECT_EQ(image_opens(empty), std::vector<std::string>{"fopen  rb = -1 ENOENT"});
    EXPECT_EQ(empty.lines(), lines::never);

    const run_result test_empty = run(qe, {"-t", ""});
    EXPECT_EQ(test_empty.status, 1);
    EXPECT_EQ(test_empty.out, "");
    EXPECT_EQ(test_empty.err, could_not_open_empty);
    EXPECT_EQ(test_empty.lines(), lines::never);

    const run_result xo_empty = run(xo_board, {""});
    EXPECT_EQ(xo_empty.status, 1);
    EXPECT_EQ(xo_empty.out, "");
    EXPECT_EQ(xo_empty.err, could_not_open_empty);
    EXPECT_EQ(xo_empty.lines(), lines::never);

    const struct {
        std::vector<std::string> args;
        const char *unknown;          // refused with this argument named ("": the usage text alone)
        const run_result *like = nullptr; // otherwise: exactly this run
    } cases[] = {
        {{"--"}, "--"},
        {{"--", img}, "--"},
        {{"-t", "--", img}, "--"},
        {{"-T", img}, "-T"},
        {{"--TEST", img}, "--TEST"},
        {{"-th", img}, "-th"},
        {{"--help=1"}, "--help=1"},
        {{"-t", "-"}, "-"},
        {{"-t", "-", img}, "-"},
        // A test option after the image is refused: a real flash is not what its writer wanted.
        {{img, "-t"}, ""},
        {{img, "extra", "--test"}, ""},
        {{"-t", img, "-t"}, ""},
        {{img, "--help"}, nullptr, &real},
        {{img, "extra", "-x", "", "-tt", "--testing"}, nullptr, &real},
        {{"--test", img, "--help"}, nullptr, &test},
        {{"", img}, nullptr, &empty},
        {{"", "-h"}, nullptr, &empty},
        {{"-t", "", img}, nullptr, &test_empty},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += "[" + arg + "] ";
        const run_result r = run(qe, c.args);
        if (c.like) {
            EXPECT_EQ(r.status, c.like->status) << shown;
            EXPECT_EQ(r.out, c.like->out) << shown;
            EXPECT_EQ(r.err, c.like->err) << shown;
            EXPECT_EQ(r.transcript, c.like->transcript) << shown;
            EXPECT_EQ(r.report, c.like->report) << shown;
            continue;
        }
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        const std::string named = *c.unknown ? "Unknown argument: '" + std::string(c.unknown) + "'\n" : "";
        EXPECT_EQ(r.err, named + scenario::usage_text()) << shown;
        EXPECT_EQ(r.events({"open", "ioctl", "cmd", "fopen"}),
                  std::vector<std::string>{"fopen /etc/halvern_build_info r = ok"})
            << shown;
    }
}

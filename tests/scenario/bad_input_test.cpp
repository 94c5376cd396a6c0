// SPDX-License-Identifier: MIT
// Inputs that are broken, odd or hostile: names full of shell syntax,
// build-information files of every shape, and command lines the parser has
// to reject or pass through (image paths that lead to no usable file:
// image_input_test.cpp). Each ends with its own message and status, none
// hangs, and no part of a path ever reaches a shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"

using scenario::bytes;
using scenario::family;
using scenario::run;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

namespace fs = std::filesystem;
namespace lines = scenario::lines;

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

} // namespace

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
    for (const family *f : scenario::families) {
        const std::vector<std::string> sim = with(f->board(), {"--shell"});
        const run_result plain = run(sim, {"plain.bin"});
        const run_result plain_missing = run(sim, {"missing.bin"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_FALSE(plain.events({"exec"}).empty()) << "the commands did not run through a shell";
        ASSERT_EQ(plain_missing.status, 1);
        ASSERT_EQ(plain_missing.err,
                  messages::say(messages::IMAGE_NOT_OPENED, "missing.bin", "No such file or directory"));

        for (const char *name : names) {
            const std::string shown = f->board()[1] + name;
            for (const bool present : {true, false}) {
                if (present)
                    dir.file(name, image);
                const run_result r = run(sim, {name});
                const run_result &like = present ? plain : plain_missing;
                const std::string was = present ? "plain.bin" : "missing.bin";
                EXPECT_EQ(r.status, like.status) << shown;
                EXPECT_EQ(r.out, like.out) << shown;
                EXPECT_EQ(r.err, scenario::replaced(like.err, was, name)) << shown;
                EXPECT_EQ(r.transcript, scenario::replaced(like.transcript, was, name)) << shown;
                EXPECT_EQ(r.report, like.report) << shown;
                for (const std::string &line : r.events({"cmd", "exec"}))
                    EXPECT_TRUE(std::regex_match(line, command_shape)) << shown << ": " << line;
                EXPECT_FALSE(fs::exists(marker)) << shown;
                fs::remove(marker);
                fs::remove(name);
            }
        }
        EXPECT_EQ(f->flash(plain), f->holds(100)) << plain.report;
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
    const std::string qe = scenario::qe.board_texts[0], xo = scenario::xo.board_texts[0];
    const std::string vantor = scenario::xo.board_texts[1];
    const family *const none = nullptr;
    const struct {
        const char *name;
        bytes info;
        const family *found; // the family whose address is selected
    } cases[] = {
        {"zero bytes first", joined({{0, 0, 0}, text_bytes(qe + "\n")}), none},
        {"a zero byte hides the winner", joined({text_bytes(xo + "\n"), {0}, text_bytes(qe + "\n")}), &scenario::xo},
        {"text broken by a zero byte",
         joined({text_bytes(qe.substr(0, qe.size() - 1)), {0}, text_bytes(qe.substr(qe.size() - 1) + "\n")}), none},
        {"binary garbage", garbage(4096, 6), none},
        {"binary garbage around a text", placed(vantor, 700, 4096, garbage(4096, 7)), &scenario::xo},
        {"binary garbage, zero byte before the text", placed(qe, 500, 4096, zero_early), none},
        {"bytes above 0x7f next to the text", joined({{0xff, 0xfe}, text_bytes(qe), {0x80, 0xc3}}), &scenario::qe},
        // Not board texts, though close to them.
        {"near misses", text_bytes("board:qe\nboard:\tqe\nboard:  xo\nboard : vantor\nboard: x o\n"), none},
        {"1,023 bytes, text at the end", placed(qe, 1023, 1023), &scenario::qe},
        {"1,024 bytes, text at the end", placed(qe, 1024, 1024), none},
        {"qe cut by the window, xo inside", placed(qe, 1024, 1024, placed(xo, 9, 1024)), &scenario::xo},
        {"8 MiB, text first", placed(xo, 9, mib8), &scenario::xo},
        {"8 MiB, text in the middle", placed(qe, mib8 / 2, mib8), none},
        {"8 MiB, text at the end", placed(qe, mib8, mib8), none},
    };
    workdir dir;
    for (const auto &c : cases) {
        const std::string info = dir.file("build_info", c.info);
        const run_result r = run({"--build-info", info, "--fail", "addr:1:EBUSY"}, {"img.bin"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.events({"fopen"}), std::vector<std::string>{"fopen /etc/halvern_build_info r = ok"}) << c.name;
        if (c.found) {
            EXPECT_EQ(r.err, messages::say(messages::ADDRESS_NOT_SET, static_cast<int>(c.found->address),
                                           "Device or resource busy") +
                                 messages::INTERFACE_NOT_OPENED)
                << c.name;
        } else {
            EXPECT_EQ(r.err, messages::MACHINE_UNKNOWN) << c.name;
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
    const std::string could_not_open_empty = messages::say(messages::IMAGE_NOT_OPENED, "", "No such file or directory");
    // The flash is judged against the image whatever the last argument is.
    const std::vector<std::string> qe = with(scenario::qe.board(), {"--image", img});

    // The simple forms, checked on their own.
    const run_result real = run(qe, {img});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(scenario::qe.flash(real), scenario::qe.holds(1));
    EXPECT_EQ(real.lines(), scenario::qe.released);
    EXPECT_TRUE(real.out.ends_with(messages::UPGRADE_SUCCESS + messages::say(messages::FLASH_COMPLETE, 1ll)))
        << real.out;

    const run_result test = run(qe, {"-t", img});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(test.err, "");
    EXPECT_EQ(test.lines(), lines::never);
    const scenario::mcu_register &boot_version = scenario::qe_protocol::BOOT_VERSION;
    EXPECT_TRUE(test.out.starts_with(messages::QE_START +
                                     messages::say(messages::TEST_READ, boot_version.label, boot_version.number)))
        << test.out;

    // The image is refused before the MCU is touched, in a real run and a dry run alike.
    const run_result empty = run(qe, {""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, could_not_open_empty);
    EXPECT_EQ(empty.image_opens(), std::vector<std::string>{"fopen  rb = -1 ENOENT"});
    EXPECT_EQ(empty.lines(), lines::never);

    const run_result test_empty = run(qe, {"-t", ""});
    EXPECT_EQ(test_empty.status, 1);
    EXPECT_EQ(test_empty.out, "");
    EXPECT_EQ(test_empty.err, could_not_open_empty);
    EXPECT_EQ(test_empty.lines(), lines::never);

    const run_result xo_empty = run(scenario::xo.board(), {""});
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
        const std::string named = *c.unknown ? messages::say(messages::UNKNOWN_ARGUMENT, c.unknown) : "";
        EXPECT_EQ(r.err, named + scenario::usage_text()) << shown;
        EXPECT_EQ(r.events({"open", "ioctl", "cmd", "fopen"}),
                  std::vector<std::string>{"fopen /etc/halvern_build_info r = ok"})
            << shown;
    }
}

// SPDX-License-Identifier: MIT
// The board kept across runs (mcusim --state FILE): flash, MCU state, lines
// and version readings carry over to the next call, a power cut drops all
// but the flash, a file that is no sound board state (or one of another
// family) is refused before the run, a link is followed, and the kept board
// tells what its flash holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/state.h"

#include "expect.h"
#include "family.h"
#include "harness.h"

using scenario::family;
using scenario::qe;
using scenario::run_result;
using scenario::with;
using scenario::workdir;
using scenario::xo;
namespace lines = scenario::lines;

namespace {

run_result client(const std::vector<std::string> &board, const std::vector<std::string> &steps)
{
    std::vector<std::string> argv = {scenario::board_client_path()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return scenario::run_program(board, argv);
}

TEST(KeptBoard, FlashAndLinesCarryOver)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 41));
    const std::string state = dir.path() + "/board.state";
    const std::vector<std::string> kept = with(qe.board(), {"--state", state});
    const run_result flashed = scenario::run(kept, {image});
    ASSERT_EQ(flashed.status, 0) << flashed.err;
    // A dry run changes nothing: it finds the flash and the lines as left.
    const run_result dry = scenario::run(kept, {"--test", image});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(qe.flash(dry), qe.holds(700));
    EXPECT_EQ(dry.lines(), qe.released);
    // Without the file, a new board.
    EXPECT_EQ(qe.flash(scenario::run(qe.board(), {"--test", image})), qe.untouched());
}

TEST(KeptBoard, KillKeepsTheMCUStatePowerCutDropsIt)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::string state = dir.path() + "/board.state";
    const std::string boot_version = qe.with_address("r {} 0x51");
    const std::string block1 = xo.with_address("w {} 0x12 0x02 0x07 0x01 0x00 0x01 0x07");
    const struct {
        const char *name;
        const family &f;
        uint32_t seed;
        std::vector<std::string> cut;
        std::string lines_after;
        std::vector<std::string> steps, out;
        std::string event = ""; // the MCU's, at the next call's step
    } cases[] = {
        // Killed among the pages: mcu-download still held, the boot loader runs on.
        {"qe killed", qe, 42, {"--signal", "KILL@transfer:100"}, qe.held, {boot_version}, {boot_version + " = 0x01"}},
        // The power came back with the application running: the boot loader is silent.
        {"qe power cut", qe, 42, {"--power-cut", "100"}, lines::all_released, {boot_version},
         {boot_version + " = ENXIO"}},
        // Killed before the 10th transfer (version read, trigger, blocks 1-7):
        // the update in progress waits for block 8.
        {"xo killed", xo, 43, {"--signal", "KILL@transfer:10"}, xo.held, {block1}, {block1 + " = ok"},
         xo.with_address("mcu {} refuse: block 1, expected 8")},
        {"xo power cut", xo, 43, {"--power-cut", "10"}, lines::all_released, {block1}, {block1 + " = ok"},
         xo.with_address("mcu {} refuse: data frame outside update mode")},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(state);
        const std::string image = dir.file("image.bin", c.f.image(3000, c.seed));
        const std::vector<std::string> kept = with(c.f.board(), {"--state", state});
        const run_result cut = scenario::run(with(kept, c.cut), {image});
        EXPECT_EQ(cut.status, 137) << c.name;
        EXPECT_EQ(cut.lines(), c.lines_after) << c.name;
        const run_result next = client(kept, c.steps);
        EXPECT_EQ(scenario::split_lines(next.out), c.out) << c.name << next.err;
        EXPECT_EQ(next.lines(), c.lines_after) << c.name << ": the lines as the last call left them";
        if (!c.event.empty()) {
            EXPECT_EQ(next.events({"mcu"}), std::vector<std::string>{c.event}) << c.name;
        }
    }
}

TEST(KeptBoard, VersionReadingsGoOn)
{
    if (const std::string missing = scenario::helpers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    workdir dir;
    const std::vector<std::string> kept =
        with(xo.board(), {"--mcu-version", "1,2,3", "--state", dir.path() + "/board.state"});
    const std::string read = xo.with_address("r {} 0x01");
    EXPECT_EQ(client(kept, {read, read}).out, read + " = 0x01\n" + read + " = 0x02\n");
    EXPECT_EQ(client(kept, {read, read}).out, read + " = 0x03\n" + read + " = 0x03\n");
}

std::string le32(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

TEST(KeptBoard, FilesThatAreNoSoundBoardAreRefusedBeforeTheRun)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 44));
    const std::string made = dir.path() + "/made.state";
    ASSERT_EQ(scenario::run(with(qe.board(), {"--state", made}), {image}).status, 0);
    const std::string sound = scenario::read_file(made);
    const std::string size = std::to_string(sound.size());
    std::string damaged = sound;
    damaged[offsetof(mcusim::board_header, lines)] = '\x1b';
    const struct {
        const char *name;
        std::string bytes;
        const family &board;
        std::string why; // after "mcusim: --state: FILE "
    } cases[] = {
        // Only a missing file is a new board.
        {"empty", "", qe, "is empty: not a board state (only a missing file is a new board)"},
        {"cut short", sound.substr(0, 100), qe, "is cut short: 100 of a board state's " + size + " bytes"},
        {"longer", sound + "x", qe, "is longer than a board state of this mcusim (" + size + " bytes)"},
        {"foreign", "not a board\n", qe, "is not a board state of this mcusim (format 2, " + size + " bytes)"},
        // The launcher's own header in front of the state, as format 1 kept it.
        {"format 1", "MCUSIMBD" + le32(1) + le32(static_cast<uint32_t>(sound.size())) + sound, qe,
         "was kept by another mcusim (format 1; this one keeps format 2): remove it to start a new board"},
        {"damaged line", damaged, qe, "holds a damaged board state: line mcu-download is 0x1b"},
        {"other family", sound, xo,
         "keeps a '" + qe.board_texts[0] + "' board (its MCU at " + qe.hex() + "); the build information names '" +
             xo.board_texts[0] + "' (" + xo.hex() + ")"},
    };
    for (const auto &c : cases) {
        const std::string state = dir.file("board.state", c.bytes);
        const run_result r = scenario::run(with(c.board.board(), {"--state", state}), {image});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "mcusim: --state: " + state + " " + c.why + "\n") << c.name;
        EXPECT_EQ(r.transcript, "") << c.name << ": the program ran";
        EXPECT_EQ(scenario::read_file(state), c.bytes) << c.name << ": the file was changed";
    }
    // Points the library could not read are refused before the run; numbers
    // are read one way, without blanks.
    for (const char *bad : {"0", "wait:", "bus:3", "transfer:x", " 5", "5 ", "+5"})
        EXPECT_EQ(scenario::run(with(qe.board(), {"--power-cut", bad}), {image}).status, 2) << "'" << bad << "'";
}

TEST(KeptBoard, ALinkIsFollowedAndItsTargetKeepsTheBoard)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 46));
    std::filesystem::create_directory(dir.path() + "/boards");
    for (const bool dangling : {false, true}) {
        const std::string link = dir.path() + "/board.state", target = dir.path() + "/boards/qe.state";
        std::filesystem::remove(link);
        std::filesystem::remove(target);
        if (!dangling) {
            ASSERT_EQ(scenario::run(with(qe.board(), {"--state", target}), {"--test", image}).status, 0);
        }
        std::filesystem::create_symlink("boards/qe.state", link);
        ASSERT_EQ(scenario::run(with(qe.board(), {"--state", link}), {image}).status, 0) << dangling;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << dangling << ": the link was replaced";
        EXPECT_EQ(qe.flash(scenario::run(with(qe.board(), {"--state", target}), {"--test", image})), qe.holds(700))
            << dangling << ": the target lacks the flash";
    }
}

// As the kernel's protected_symlinks: in a sticky folder that everyone may
// write, a link is followed only when the caller or the folder's owner
// owns it, so that another user's link cannot aim a root run's board at a
// file of root's choosing.
TEST(KeptBoard, ALinkOfAnotherUserInAStickyFolderIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: a link of another user's needs chown";
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 49));
    const std::string shared = dir.path() + "/shared", target = dir.path() + "/boards/qe.state";
    std::filesystem::create_directory(dir.path() + "/boards");
    const uid_t root = 0, other = nobody->pw_uid;
    const struct {
        const char *name;
        mode_t mode;
        uid_t folder_owner, link_owner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky folder open to all", 01777, root, other, false},
        {"the caller's own link", 01777, root, root, true},
        {"the folder owner's link", 01777, other, other, true},
        {"another user's link in a folder that is not sticky", 0777, root, other, true},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(shared);
        std::filesystem::remove(target);
        std::filesystem::create_directory(shared);
        const std::string link = shared + "/board.state";
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0) << c.name;
        ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0) << c.name;
        ASSERT_EQ(chmod(shared.c_str(), c.mode), 0) << c.name;
        const run_result r = scenario::run(with(qe.board(), {"--state", link}), {image});
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_TRUE(std::filesystem::exists(target)) << c.name << ": the board is not at the link's target";
            continue;
        }
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "mcusim: --state: " + link + ": the link " + link +
                             " is not followed: it lies in a sticky folder that everyone may write, and neither you "
                             "nor the folder's owner owns it (uid " + std::to_string(other) + ")\n")
            << c.name;
        EXPECT_TRUE(r.transcript.empty()) << c.name << ": the program ran";
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name << ": a board was made where the link points";
    }
    std::filesystem::remove_all(shared);
}

TEST(KeptBoard, TellsWhatItsFlashHolds)
{
    workdir dir;
    const std::string state = dir.path() + "/board.state";
    const std::string flash = dir.path() + "/flash.bin";
    const struct {
        const family &f;
        std::string cut;
        std::string lacks;      // after the power cut
        std::string written;    // the kept board shown alone
        size_t flash_size;
    } cases[] = {
        // Transfer 900 is in the 14th page sent, from the last one (page 46) down.
        {qe, "900", "page 33 not written; written: pages 34-46, no stop", "written: pages 34-46, no stop", 8192},
        {xo, "30", "block 28 not written; written: blocks 1-27, no finish", "written: blocks 1-27, no finish", 32768},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(state);
        const std::vector<uint8_t> bytes = c.f.image(3000, 47);
        const std::string image = dir.file("image.bin", bytes);
        const run_result cut = scenario::run(with(c.f.board(), {"--state", state, "--power-cut", c.cut}), {image});
        EXPECT_EQ(cut.status, 137) << c.f.name;
        EXPECT_EQ(c.f.flash(cut), c.f.lacks(c.lacks)) << c.f.name;

        // Without a program: the kept board as it is, and its flash.
        const run_result shown = scenario::run_program({"--state", state, "--dump-flash", flash}, {});
        EXPECT_EQ(shown.status, 0) << c.f.name << shown.err;
        EXPECT_EQ(shown.flash(c.f.hex()), c.f.with_address("flash {} " + c.written)) << c.f.name;
        EXPECT_EQ(shown.lines(), lines::all_released) << c.f.name;
        EXPECT_EQ(scenario::split_lines(shown.report).size(), 3u) << c.f.name << ": no run, no first line";
        const std::string dumped = scenario::read_file(flash);
        ASSERT_EQ(dumped.size(), c.flash_size) << c.f.name;
        // Erased bytes read 0xFF; the image's first bytes are in the last
        // page sent first (qe), in the first block (xo).
        const size_t from = &c.f == &qe ? 34 * 64 : 0;
        EXPECT_EQ(dumped.substr(from, 64), std::string(bytes.begin() + static_cast<long>(from),
                                                       bytes.begin() + static_cast<long>(from) + 64))
            << c.f.name;
        EXPECT_EQ(dumped.substr(&c.f == &qe ? 0 : 28 * 56, 56), std::string(56, '\xff')) << c.f.name;
        // '-' is standard output, not a file of that name.
        const run_result to_stdout = scenario::run_program({"--state", state, "--dump-flash", "-"}, {});
        EXPECT_EQ(to_stdout.status, 0) << c.f.name << to_stdout.err;
        EXPECT_TRUE(to_stdout.out == dumped) << c.f.name << ": " << to_stdout.out.size() << " bytes on stdout";
        EXPECT_FALSE(std::filesystem::exists("-")) << c.f.name;

        // The retry, its flash written out after the run.
        const run_result retry = scenario::run(with(c.f.board(), {"--state", state, "--dump-flash", flash}), {image});
        EXPECT_EQ(retry.status, 0) << c.f.name << retry.err;
        EXPECT_EQ(c.f.flash(retry), c.f.holds(3000)) << c.f.name;
        EXPECT_EQ(scenario::read_file(flash).substr(0, 3000), std::string(bytes.begin(), bytes.end())) << c.f.name;
    }
    const run_result none = scenario::run_program({"--state", dir.path() + "/none.state"}, {});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(scenario::split_lines(none.err).at(0),
              "mcusim: --state: " + dir.path() + "/none.state does not exist: no board is kept there");
    const run_result no_family = scenario::run({"--dump-flash", flash}, {"--test", dir.path() + "/image.bin"});
    EXPECT_EQ(no_family.status, 2);
    EXPECT_EQ(scenario::split_lines(no_family.err).at(0),
              "mcusim: --dump-flash: the board has no family yet, so no MCU whose flash to write: give --board "
              "or --build-info");
}

TEST(KeptBoard, FaultPointsTheRunNeverReachedAreReported)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(700, 48));
    const run_result r = scenario::run(
        with(qe.board(), {"--power-cut", "line:99999999", "--signal", "KILL@transfer:99999", "--signal", "HUP@wait:1"}),
        {image});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t commands = 0;
    for (const std::string &cmd : r.events({"cmd"}))
        commands += cmd.rfind("cmd gpio ", 0) == 0;
    const size_t transfers = r.events({"smbus-read", "smbus-write", "write"}).size();
    const std::vector<std::string> report = scenario::split_lines(r.report);
    ASSERT_GE(report.size(), 2u);
    // The HUP was sent: only the two past the end are named.
    EXPECT_EQ(std::vector<std::string>(report.end() - 2, report.end()),
              (std::vector<std::string>{
                  "not reached: --power-cut line:99999999 (the run had " + std::to_string(commands) +
                      " control-line commands)",
                  "not reached: --signal KILL@transfer:99999 (the run had " + std::to_string(transfers) +
                      " bus transfers)"}))
        << r.report;
    EXPECT_EQ(report.at(report.size() - 3), qe.released);
}

} // namespace

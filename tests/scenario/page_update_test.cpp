// SPDX-License-Identifier: MIT
// The register-page (qe) update end to end: every bus transfer, wait,
// progress report and control line against a model of the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"

using scenario::bad_checksum;
using scenario::qe;
using scenario::run_result;
using scenario::workdir;
using board = scenario::board_setup;
namespace lines = scenario::lines;
namespace reg = scenario::qe_protocol;
using messages::say;

namespace {

// The board is used twice: whole for the simulator's options, and its test_mode for the tool's own
// arguments. A test must give the model that same board, or the prediction is for another run.
run_result run_qe(const board &b, const std::string &image)
{
    return scenario::run(qe.sim_options(b), scenario::tool_args(image, b.test_mode));
}

// Output and transcript as the model has them.
void expect_model(const run_result &r, const scenario::expected &m, const std::string &name)
{
    // The output is compared as one string, so a missing, extra or reordered message fails just as
    // a wrong one does.
    EXPECT_EQ(r.out, m.out) << name;
    scenario::expect_events(qe.observed(r, ""), m.events, name);
}

// The whole ending as the model has it.
void expect_whole_model(const run_result &r, const scenario::expected &m, const std::string &name)
{
    // Adds to the output and the transcript what a run leaves behind: exit status, stderr, the
    // control lines and the flash. A tool that talks correctly but leaves the board in the wrong
    // state fails here.
    expect_model(r, m, name);
    EXPECT_EQ(r.status, m.status) << name;
    EXPECT_EQ(r.err, m.err) << name;
    EXPECT_EQ(r.lines(), m.lines) << name;
    EXPECT_EQ(qe.flash(r), m.flash) << name;
}

// Percentages handed to the LED script, one per progress report.
std::vector<int> progress_of(const run_result &r)
{
    // Keeps the values in transcript order, repeats included, because a resent page reports the
    // same percentage again and the tests count those reports.
    std::vector<int> values;
    const std::string prefix = "cmd /sbin/signal-led.sh -mcu ";
    for (const std::string &line : r.events({"cmd"}))
        if (line.rfind(prefix, 0) == 0)
            values.push_back(std::stoi(line.substr(prefix.size())));
    // Empty when the run ended before its first report, as with an unreadable boot version.
    return values;
}

// `bytes` with the last file byte of each page set so that page i sums to
// sums[i] modulo 256 (the zero fill past the end adds nothing).
std::vector<uint8_t> pages_summing_to(std::vector<uint8_t> bytes, const std::vector<uint8_t> &sums)
{
    // Each page listed in `sums` must hold at least one byte of the image, since its last byte is
    // the one overwritten. A short last page ends at bytes.size(): with 65 bytes, page 1 runs from
    // 64 to 65, the inner loop adds nothing and bytes[64] becomes the wanted sum itself.
    for (size_t page = 0; page < sums.size(); ++page) {
        const size_t end = std::min(bytes.size(), page * 64 + 64);
        unsigned sum = 0;
        for (size_t i = page * 64; i + 1 < end; ++i)
            sum += bytes[i];
        // The unsigned subtraction may wrap, which does no harm because the cast keeps the low
        // byte. If the other bytes add up to 300 and 0xFF is wanted, 255 - 300 is -45, stored as
        // 211, and 300 + 211 = 511 has the low byte 0xFF.
        bytes[end - 1] = static_cast<uint8_t>(sums[page] - sum);
    }
    return bytes;
}

// A board with one fault: the nth operation of this kind on this register fails, counted from 1
// over the whole run. As pages go last first with one checksum read each, the 2nd such read of a
// clean three-page run belongs to page 1. The rule stores a pointer to the named error, not a
// copy.
board failing(const char *kind, int reg, unsigned nth, const char *error)
{
    board b;
    b.faults = {{kind, reg, nth, &scenario::error_named(error)}};
    return b;
}

// A board that answers wrong checksums. Each entry is a page index and how many sends of that page
// get the wrong answer, so {{1, 4}} spoils page 1 four times and accepts its fifth send.
board spoiled(std::vector<bad_checksum> bad)
{
    board b;
    b.bad = std::move(bad);
    return b;
}

board with_boot_version(int version)
{
    board b;
    b.boot_version = version;
    return b;
}

board test_mode()
{
    board b;
    b.test_mode = true;
    return b;
}

// Counts events equal to the whole line; the overload below counts a piece anywhere in a text.
size_t count(const std::vector<std::string> &events, const std::string &line)
{
    return static_cast<size_t>(std::count(events.begin(), events.end(), line));
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(PageUpdate, FlashesImagesOfEverySize)
{
    // The progress values are written out so that the arithmetic is checked apart from the model.
    // A report follows each accepted page as done * 100 / pages, rounded down: with 64 pages that
    // gives 1, 3, 4, 6, 7, and the opening 0 makes 65 reports in all.
    const struct {
        size_t size;
        board b;
        std::vector<int> progress_head; // first reports, literally
        size_t reports;
    } cases[] = {
        {1, {}, {0, 100}, 2},
        {64, {}, {0, 100}, 2},
        {65, {}, {0, 50, 100}, 3},
        {4096, {}, {0, 1, 3, 4, 6, 7}, 65},
        // Page 127 reports nothing (100 < 128 pages), 3 comes twice.
        {8192, {}, {0, 1, 2, 3, 3, 4, 5, 6, 7, 7, 8}, 128},
        {100, with_boot_version(255), {0, 50, 100}, 3}, // 255 is a byte like any other
    };
    workdir dir;
    for (const auto &c : cases) {
        const std::string name = std::to_string(c.size) + " bytes, boot version " + std::to_string(c.b.boot_version);
        // The size doubles as the seed, so a size gets the same bytes on every run and a failure
        // repeats.
        const std::vector<uint8_t> bytes = scenario::random_bytes(c.size, static_cast<uint32_t>(c.size));
        const run_result r = run_qe(c.b, dir.file("image.bin", bytes));
        // Status, stderr, flash and lines are also checked against fixed expectations, so a model
        // that shared a mistake with the tool could not hide it.
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        expect_whole_model(r, qe.run({"", bytes}, c.b), name);
        EXPECT_EQ(qe.flash(r), qe.holds(c.size)) << name;
        EXPECT_EQ(r.lines(), qe.released) << name;
        const std::vector<int> progress = progress_of(r);
        EXPECT_EQ(progress.size(), c.reports) << name;
        // Has to stop the test here: the next check builds a range of progress_head.size()
        // elements, which would run past the end of a shorter list, and back() needs a list that
        // is not empty.
        ASSERT_GE(progress.size(), c.progress_head.size()) << name;
        EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + static_cast<long>(c.progress_head.size())),
                  c.progress_head)
            << name;
        EXPECT_EQ(progress.back(), 100) << name;
    }
}

// A page whose sum has the low byte 0xFF must go out as checksum 0x00. The 65 bytes give one full
// page and one of a single byte plus zero fill, so both shapes meet the rule.
TEST(PageUpdate, PageSummingToFFGoesAsChecksum00)
{
    workdir dir;
    // Page 1 is the single byte 0xFF; page 0 sums to 0x1FF.
    const std::vector<uint8_t> bytes = pages_summing_to(scenario::random_bytes(65, 7), {0xFF, 0xFF});
    // Checks the test's own input: page 1 has no other byte to add, so its one byte must be the
    // wanted sum.
    ASSERT_EQ(bytes[64], 0xFF);
    const run_result r = run_qe({}, dir.file("ff.bin", bytes));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_whole_model(r, qe.run({"", bytes}, {}), "0xFF pages");
    for (const std::string &line :
         {say(messages::SENT_PAGE, 1l, 0x00), say(messages::SENT_PAGE, 0l, 0x00), say(messages::CHECKSUMS, 0x00, 0x00)})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    const std::vector<std::string> bus = r.events({"smbus-read", "smbus-write"});
    // One read and one write of the checksum register for each of the two pages, all carrying
    // 0x00. A third would mean a page was sent again.
    EXPECT_EQ(count(bus, qe.with_address(say("smbus-read {} 0x%02x = 0x00", reg::PAGE_CHSM.number))), 2u);
    EXPECT_EQ(count(bus, qe.with_address(say("smbus-write {} 0x%02x 0x00 = 0", reg::PAGE_CHSM.number))), 2u);
    EXPECT_EQ(qe.flash(r), qe.holds(65));
}

// The failure table of the update and the resend bound: exact stderr,
// status and lines literally, the rest from the model.
TEST(PageUpdate, FailuresAndResends)
{
    const std::vector<uint8_t> one_page(64, 0x03);    // checksum 0xC0
    const std::vector<uint8_t> three_pages(192, 0x01); // 0x40 each
    const std::vector<uint8_t> ff_pages = pages_summing_to(scenario::random_bytes(65, 7), {0xFF, 0xFF});
    const std::string upgrade_error = messages::UPGRADE_ERROR;
    auto wrong = [](const char *part) { return say(messages::WRONG, part); };
    auto times = [](int n, const std::string &line) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += line;
        return text;
    };
    // The first page missing in the order they are sent, the last first.
    const std::string untouched = qe.untouched(), page_0_missing = qe.lacks("page 0 not written"),
                      page_1_missing = qe.lacks("page 1 not written");
    // Faults count matches across pages sent 2, 1, 0. The third message to the window's last
    // register is therefore page 0's, after reports of 33 and 66. The stop command is the fourth
    // write to its register, since the three start commands use that register too.
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        board b;
        // Each failure adds its own line, the step that went wrong and then the upgrade error. A
        // failed stop command lacks the last of these, as all pages are already written by then.
        std::string err;
        int status;
        // Held when the run dies at the boot version, before the closing line sequence; released
        // in the other cases, failed transfers included.
        const std::string &lines_left;
        // A mismatch reports the pages accepted so far. With page 2 done, each of the first four
        // mismatches on page 1 repeats 33, while the fifth gives up before any report. A mismatch
        // on the first page sent has nothing accepted yet and stays silent.
        std::vector<int> progress;
        std::string flash;
    } cases[] = {
        {"boot version unreadable", one_page, failing("read", reg::BOOT_VERSION.number, 1, "ETIMEDOUT"),
         say(messages::READ_FAILED, reg::BOOT_VERSION.label, "Connection timed out") +
             say(messages::BOOT_VERSION_UNKNOWN, "Connection timed out"),
         1, qe.held, {}, untouched},
        {"first half, fifth message", one_page, failing("raw", 0x04, 1, "EIO"),
         say(messages::QE_BLOCK_WRITE_FAILED, "Input/output error") + wrong("PAGE_FIRST_HALF") + upgrade_error,
         1, qe.released, {0}, untouched},
        {"second half, last message of page 0", three_pages, failing("raw", reg::WINDOW_END - 1, 3, "EREMOTEIO"),
         say(messages::QE_BLOCK_WRITE_FAILED, "Remote I/O error") + wrong("PAGE_SECOND_HALF") + upgrade_error,
         1, qe.released, {0, 33, 66}, page_0_missing},
        {"checksum read of page 1", three_pages, failing("read", reg::PAGE_CHSM.number, 2, "ETIMEDOUT"),
         say(messages::READ_FAILED, reg::PAGE_CHSM.label, "Connection timed out") + wrong("CMD_PAGE_CHSM") +
             upgrade_error,
         1, qe.released, {0, 33}, page_1_missing},
        {"page number", one_page, failing("write", reg::PAGE_NO.number, 1, "ENXIO"),
         say(messages::WRITE_FAILED, reg::PAGE_NO.label, "No such device or address") + wrong("CMD_PAGE_NO") +
             upgrade_error,
         1, qe.released, {0}, untouched},
        {"checksum write of page 1", three_pages, failing("write", reg::PAGE_CHSM.number, 2, "EIO"),
         say(messages::WRITE_FAILED, reg::PAGE_CHSM.label, "Input/output error") + wrong("CMD_PAGE_CHSM") +
             upgrade_error,
         1, qe.released, {0, 33}, page_1_missing},
        {"start command", one_page, failing("write", reg::FU_START.number, 1, "EAGAIN"),
         say(messages::WRITE_FAILED, reg::FU_START.label, "Resource temporarily unavailable") +
             wrong("CMD_FU_START 1") + upgrade_error,
         1, qe.released, {0}, untouched},
        {"stop command", three_pages, failing("write", reg::FU_STOP.number, 4, "EIO"),
         say(messages::WRITE_FAILED, reg::FU_STOP.label, "Input/output error") + wrong("CMD_FU_START 2"),
         1, qe.released, {0, 33, 66, 100}, qe.lacks("no stop command")},
        {"mismatch on the first page sent reports nothing", three_pages, spoiled({{2, 1}}),
         say(messages::WRONG_CHECKSUM, 0x40, 0x41), 0, qe.released, {0, 33, 66, 100}, qe.holds(192)},
        {"page summing to 0xFF differs from an answer of 0x01", ff_pages, spoiled({{0, 1}}),
         say(messages::WRONG_CHECKSUM, 0x00, 0x01), 0, qe.released, {0, 50, 50, 100}, qe.holds(65)},
        {"four mismatches, then a match", three_pages, spoiled({{1, 4}}),
         times(4, say(messages::WRONG_CHECKSUM, 0x40, 0x41)), 0, qe.released, {0, 33, 33, 33, 33, 33, 66, 100},
         qe.holds(192)},
        {"fifth mismatch gives up", three_pages, spoiled({{1, 5}}),
         times(4, say(messages::WRONG_CHECKSUM, 0x40, 0x41)) + say(messages::CHECKSUM_NEVER_RIGHT, 1l) +
             upgrade_error,
         1, qe.released, {0, 33, 33, 33, 33, 33}, page_1_missing},
        {"every page has its own bound", three_pages, spoiled({{2, 4}, {0, 4}}),
         times(8, say(messages::WRONG_CHECKSUM, 0x40, 0x41)), 0, qe.released, {0, 33, 66, 66, 66, 66, 66, 100},
         qe.holds(192)},
    };
    for (const auto &c : cases) {
        // A fresh directory for each case, so no case sees files of the one before.
        workdir dir;
        const std::string path = dir.file("image.bin", c.bytes);
        const run_result r = run_qe(c.b, path);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        expect_whole_model(r, qe.run({path, c.bytes}, c.b), c.name);
        EXPECT_EQ(r.lines(), c.lines_left) << c.name;
        EXPECT_EQ(progress_of(r), c.progress) << c.name;
        EXPECT_EQ(qe.flash(r), c.flash) << c.name;
    }
}

// A dry run reads 0 for every register, so it takes each page as the MCU
// would and walks the whole image to the stop command.
TEST(PageUpdate, DryRunWalksEveryPage)
{
    workdir dir;
    const std::vector<uint8_t> bytes = scenario::random_bytes(8192, 17);
    board b;
    b.test_mode = true;
    const run_result r = run_qe(b, dir.file("image.bin", bytes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_whole_model(r, qe.run({"", bytes}, b), "dry run");
    // One start command per page: all 128 pages were accepted, and none twice.
    EXPECT_EQ(count(r.out, say(messages::TEST_WRITE, reg::FU_START.label, reg::FU_START.number)), 128u);
    const std::string sent = messages::SENT_PAGE;
    // Searches for the message's fixed text before its first placeholder, so that every page
    // number matches. 128 hits rule out resends.
    EXPECT_EQ(count(r.out, sent.substr(0, sent.find('%'))), 128u);
    // The read-back shows the page's own checksum.
    for (long page : {127L, 64L, 0L}) {
        // Works the checksum out from the image bytes with the 0xFF rule applied, independently of
        // the model, for the first page sent, one in the middle and the last.
        const unsigned sum = std::accumulate(bytes.begin() + page * 64, bytes.begin() + page * 64 + 64, 0u) % 256;
        const std::string line = say(messages::RECEIVED_PAGE, page, sum == 0xFF ? 0 : sum);
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // The 1 second comes from the waits: 128 pages at 10000us each make 1280000us, rounded down to
    // whole seconds.
    EXPECT_TRUE(r.out.ends_with(say(messages::TEST_WRITE, reg::FU_STOP.label, reg::FU_STOP.number) +
                                messages::UPGRADE_SUCCESS + say(messages::FLASH_COMPLETE, 1ll)))
        << r.out.substr(r.out.size() - 200);
    EXPECT_TRUE(r.events({"write", "smbus-read", "smbus-write"}).empty());
    // Commands as such are allowed, because progress reports still call the LED script; it is the
    // gpio ones that must not appear.
    for (const std::string &line : r.events({"cmd"}))
        EXPECT_FALSE(line.starts_with("cmd gpio")) << line;
    EXPECT_EQ(r.lines(), lines::never);
}

// Three pages are few enough to spell out the start and end of the trace literally, which fixes
// the order of the steps as well as their presence.
TEST(PageUpdate, TestModeTracesEveryStepAndTouchesNothing)
{
    workdir dir;
    // Three pages whose checksums are all 0x00 (sums 0x00, 0xFF, 0x00), so the
    // read-back of 0 matches each of them.
    const std::vector<uint8_t> bytes = pages_summing_to(scenario::random_bytes(150, 11), {0x00, 0xFF, 0x00});
    const run_result r = run_qe(test_mode(), dir.file("zero-sum.bin", bytes));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_whole_model(r, qe.run({"", bytes}, test_mode()), "test mode");

    const auto traced_write = [](const scenario::mcu_register &r) { return say(messages::TEST_WRITE, r.label, r.number); };
    // The first byte traced is bytes[128], the start of page 2, because the 150 bytes make three
    // pages and the last goes first.
    const std::string head = messages::QE_START +
                             say(messages::TEST_READ, reg::BOOT_VERSION.label, reg::BOOT_VERSION.number) +
                             say(messages::COMPLETE, size_t{0}) + say(messages::SENT_PAGE, 2l, 0x00) +
                             say(messages::QE_TEST_BLOCK_WRITE, bytes[128]);
    EXPECT_TRUE(r.out.starts_with(head)) << r.out.substr(0, 200);
    // The end of the trace is page 0 from its checksum read onwards: the answer, the three writes
    // that accept the page, the report of 100, then the stop command. Three waits of 10000us come
    // to 0 whole seconds.
    EXPECT_TRUE(r.out.ends_with(say(messages::TEST_READ, reg::PAGE_CHSM.label, reg::PAGE_CHSM.number) +
                                say(messages::RECEIVED_PAGE, 0l, 0x00) + say(messages::CHECKSUMS, 0x00, 0x00) +
                                traced_write(reg::PAGE_NO) + traced_write(reg::PAGE_CHSM) +
                                traced_write(reg::FU_START) + say(messages::COMPLETE, size_t{100}) +
                                traced_write(reg::FU_STOP) + messages::UPGRADE_SUCCESS +
                                say(messages::FLASH_COMPLETE, 0ll)))
        << r.out;
    const std::string traced_byte = messages::QE_TEST_BLOCK_WRITE;
    // All 64 bytes of each page are sent, so the last page's 22 image bytes are followed by 42 of
    // zero fill.
    EXPECT_EQ(count(r.out, traced_byte.substr(0, traced_byte.find('%'))), 3u * 64);
    // One wait per page and no others: the long wait after the reset belongs to the gpio sequence,
    // which test mode leaves out.
    EXPECT_EQ(r.events({"wait"}), std::vector<std::string>(3, "wait 10000us"));
    EXPECT_TRUE(r.events({"write", "smbus-read", "smbus-write"}).empty()) << r.transcript;
    for (const std::string &line : r.events({"cmd"}))
        EXPECT_EQ(line.rfind("cmd gpio", 0), std::string::npos) << line;
    EXPECT_EQ(r.lines(), lines::never);
    EXPECT_EQ(qe.flash(r), qe.untouched());
}

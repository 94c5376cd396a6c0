// SPDX-License-Identifier: MIT
// mcusim --compare reads a capture before the run, within bounds, and
// refuses one that is not sound with "FILE:LINE: what is wrong" (status 2,
// the program not run). A kernel i2c trace of the run's own transfers, as a
// device's kernel prints them, agrees; one byte changed in it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "family.h"
#include "harness.h"

using scenario::qe;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

// A kernel trace line's start, as /sys/kernel/tracing/trace prints it.
std::string event_at(double t)
{
    // A width of 10 with six decimals pads a two-digit time with one space, so 10.00001 prints as
    // " 10.000010". The test below cuts the time out again by the spaces before it and its nine
    // characters, so a change to this layout must be made there too.
    char head[96];
    std::snprintf(head, sizeof head, "        mcuflash-62      [000] .....  %10.6f: ", t);
    return head;
}

// The wire log's transfers ("i2c w1@0x51 4a r1@0x51 3c = ok") as the
// kernel's i2c trace events of bus 0.
std::string kernel_trace_of(const std::string &wire)
{
    // One message of a transfer. For a write, bytes is what was sent; for a read it is what came
    // back, which the trace shows only in the later i2c_reply event.
    struct msg {
        bool read;
        unsigned address, len;
        std::string bytes; // "4a-3c"
    };
    std::string out = "# tracer: nop\n#\n#           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION\n";
    // Starting at 10 keeps two digits before the point, so each printed time is nine characters
    // long.
    double t = 10;
    for (const std::string &line : scenario::split_lines(wire)) {
        if (line.rfind("i2c ", 0) != 0)
            continue;
        std::vector<msg> msgs;
        std::vector<std::string> words;
        // Cuts the rest of the line, after "i2c ", at single spaces. For the last word find gives
        // npos, which min turns into the line's size; at then lies past the end and the loop
        // stops.
        for (size_t at = 4; at < line.size();) {
            const size_t end = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        size_t i = 0;
        // The "=" word is the loop's only end, so each i2c line of the wire log must hold one. The
        // first word must also be a message head, as data bytes are added to the latest message.
        for (; words[i] != "="; ++i) {
            unsigned len, address;
            // Skipping the first letter, "r1@0x51" yields length 1 and address 0x51, two
            // conversions. A data byte such as "43" leaves "3", which gives one conversion at
            // most, and so counts as data.
            if (std::sscanf(words[i].c_str() + 1, "%u@0x%x", &len, &address) == 2 && words[i].find('@') != std::string::npos)
                msgs.push_back({words[i][0] == 'r', address, len, ""});
            else
                msgs.back().bytes += (msgs.back().bytes.empty() ? "" : "-") + words[i];
        }
        // A success reads "= ok", a failure "= -1 EIO" with the error's name one word further on.
        const std::string result = words[i + 1] == "-1" ? words[i + 2] : words[i + 1];
        // As from the kernel's transfer call, success is the number of messages and failure is
        // -errno: -5 for EIO, and -110 (ETIMEDOUT) for every other name.
        const int ret = result == "ok" ? static_cast<int>(msgs.size()) : result == "EIO" ? -5 : -110;
        char text[512];
        // First the requests, then the replies, then one result, the order in which the kernel
        // logs a transfer. "w1@0x51 4a r1@0x51 3c = ok" becomes i2c_write #0 with [4a], i2c_read
        // #1 without bytes, i2c_reply #1 with [3c], and i2c_result n=2 ret=2.
        for (size_t k = 0; k < msgs.size(); ++k) {
            const msg &m = msgs[k];
            if (m.read)
                std::snprintf(text, sizeof text, "i2c_read: i2c-0 #%zu a=%03x f=0001 l=%u\n", k, m.address, m.len);
            else
                std::snprintf(text, sizeof text, "i2c_write: i2c-0 #%zu a=%03x f=0000 l=%u [%s]\n", k, m.address,
                              m.len, m.bytes.c_str());
            // The clock moves on 10 microseconds before each event, well above the printed
            // resolution of one, so times rise strictly and no two lines share one. The first
            // event is at 10.000010.
            out += event_at(t += 1e-5) + text;
        }
        // A failed transfer has a negative ret and gets no i2c_reply, since no bytes read can be
        // vouched for.
        for (size_t k = 0; k < msgs.size() && ret > 0; ++k) {
            if (!msgs[k].read)
                continue;
            std::snprintf(text, sizeof text, "i2c_reply: i2c-0 #%zu a=%03x f=0001 l=%u [%s]\n", k, msgs[k].address,
                          msgs[k].len, msgs[k].bytes.c_str());
            out += event_at(t += 1e-5) + text;
        }
        std::snprintf(text, sizeof text, "i2c_result: i2c-0 n=%zu ret=%d\n", msgs.size(), ret);
        out += event_at(t += 1e-5) + text;
    }
    return out;
}

// The last two lines of a run's standard error: the verdicts it ends with.
std::vector<std::string> last_two(const run_result &r)
{
    const std::vector<std::string> lines = scenario::split_lines(r.err);
    // With fewer than two lines, end() - 2 would point before the beginning, so what there is
    // comes back as it is and the comparison fails with readable output.
    return lines.size() < 2 ? lines : std::vector<std::string>(lines.end() - 2, lines.end());
}

// Three runs of one image: the first writes the wire log, the second is compared with the trace
// made from it, the third with that trace after one digit has changed. The simulator options that
// shape the transfers must be the same in all three, or the captures would differ for another
// reason.
TEST(CaptureInput, AKernelTraceOfTheRunAgreesAndAChangedByteIsCaught)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(300, 61));
    const std::string wire = dir.path() + "/wire";
    const run_result flashed = scenario::run(with(qe.board(), {"--wire", wire, "--bad-checksum", "2:1"}), {image});
    ASSERT_EQ(flashed.status, 0) << flashed.err;
    const std::vector<std::string> wire_lines = scenario::split_lines(scenario::read_file(wire));
    size_t transfers = 0, messages = 0;
    for (const std::string &line : wire_lines)
        if (line.rfind("i2c ", 0) == 0) {
            ++transfers;
            // Each message head holds one "@", so "i2c w1@0x51 4a r1@0x51 3c = ok" counts as one
            // transfer and two messages.
            for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + 1))
                ++messages;
        }
    std::string trace = kernel_trace_of(scenario::read_file(wire));
    const std::string capture = dir.file("flash.trace", trace);
    const run_result same = scenario::run(with(qe.board(), {"--compare", capture, "--bad-checksum", "2:1"}), {image});
    EXPECT_EQ(same.status, 0) << same.err;
    // The board's verdict, then the capture's, each named.
    const std::string board = "mcusim: the simulated board: " + qe.holds(300);
    EXPECT_EQ(last_two(same), (std::vector<std::string>{board, "mcusim: the capture " + capture + " agrees: " +
                                                                    std::to_string(messages) + " messages in " +
                                                                    std::to_string(transfers) + " transfers"}));

    // The first page's first window write: [00 BYTE], its byte changed. The
    // first page sent is the last, page 4; the boot-version read's two
    // messages come before it.
    const size_t first = trace.find("l=2 [00-");
    // The searched text is eight characters long, so the byte's two digits are at first + 8 and
    // first + 9. Without a match these offsets would mean nothing, hence the assertion.
    ASSERT_NE(first, std::string::npos);
    const std::string byte = trace.substr(first + 8, 2);
    // Any digit but 0 becomes 0, and 0 becomes 1: the byte always changes, stays valid hex and
    // keeps its length, so the positions found before still hold.
    trace[first + 9] = trace[first + 9] == '0' ? '1' : '0';
    const std::string changed_byte = trace.substr(first + 8, 2);
    const auto lines_before = std::count(trace.begin(), trace.begin() + static_cast<long>(first), '\n');
    // Line numbers in the verdict start at 1 and include the trace's "#" header lines, so it is
    // the count of line ends before the match plus one.
    const size_t line = static_cast<size_t>(lines_before) + 1;
    // Goes back from the match to the ": i2c_write" of its line, then to the last pair of spaces
    // before that, which ends right where the time's nine characters begin.
    const std::string time = trace.substr(trace.rfind("  ", trace.rfind(": i2c_write", first)) + 2, 9);
    const std::string changed = dir.file("changed.trace", trace);
    const run_result other = scenario::run(with(qe.board(), {"--compare", changed, "--bad-checksum", "2:1"}), {image});
    // Status 1 means a sound capture that differs; 2 is kept for one that is refused. The board's
    // own verdict is unchanged, because only the capture was altered.
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_EQ(last_two(other),
              (std::vector<std::string>{board, "mcusim: the capture " + changed + ":" + std::to_string(line) +
                                                   " differs at message 3 (" + time +
                                                   " s in the capture), page 4, window byte 0x00: expected "
                                                   "w@0x51 00 " + byte + ", seen w@0x51 00 " + changed_byte}));
}

// The low bytes of v, least significant first, as ZIP stores its numbers: le(0x04034b50, 4) is
// "PK\x03\x04". At most 4 bytes may be asked for, as a 32-bit value cannot be shifted further.
std::string le(uint32_t v, unsigned bytes)
{
    std::string out;
    for (unsigned i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

// A ZIP archive of empty stored members, each declaring its unpacked size:
// what sigrok unpacks a session's members to.
std::string zip_of(const std::vector<std::pair<std::string, uint32_t>> &members)
{
    std::string local, directory;
    for (const auto &[name, unpacked] : members) {
        const std::string sizes = le(0, 4) + le(0, 4) + le(unpacked, 4); // CRC, packed, unpacked
        // The directory entry stores where its member's local header starts, so it must be built
        // before local grows. The first member is at 0; after "metadata" the second is at 38, a
        // 30-byte header and 8 bytes of name.
        directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + sizes +
                     le(static_cast<uint32_t>(name.size()), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) +
                     le(0, 4) + le(static_cast<uint32_t>(local.size()), 4) + name;
        local += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + sizes +
                 le(static_cast<uint32_t>(name.size()), 2) + le(0, 2) + name;
    }
    const auto count = static_cast<uint32_t>(members.size());
    // The end record gives the member count twice (this disk, all disks), then the directory's
    // size and its offset, which is the length of all local parts before it.
    return local + directory + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
           le(static_cast<uint32_t>(directory.size()), 4) + le(static_cast<uint32_t>(local.size()), 4) + le(0, 2);
}

TEST(CaptureInput, CapturesThatAreNotSoundAreRefusedWithWhereAndWhy)
{
    workdir dir;
    const std::string image = dir.file("qe.bin", qe.image(300, 62));
    const std::string at = event_at(10);
    const std::string read_51 = at + "i2c_write: i2c-0 #0 a=051 f=0000 l=1 [51]\n";
    std::string long_list;
    // With the closing "00" in the case, 13,333 repeats make 13,334 bytes shown, in a line still
    // below the 65,536-byte bound, so the byte count is what gets refused.
    for (int i = 0; i < 13333; ++i)
        long_list += "00-";
    // Reads that fail say nothing of their bytes, and cost l each all the same.
    std::string long_reads;
    for (int i = 0; i < 1025; ++i)
        long_reads += at + "i2c_read: i2c-0 #0 a=051 f=0001 l=65535\n" + at + "i2c_result: i2c-0 n=1 ret=-5\n";
    const std::string vcd = "$timescale 1 us $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
                            "$enddefinitions $end\n";
    // The text in why starts with ":LINE: " where one line is to blame and with ": " where the
    // capture as a whole is, as for every session archive here.
    const struct {
        const char *name;
        const char *file;
        std::string bytes;
        std::string why; // after "mcusim: FILE"
    } cases[] = {
        // Kernel traces: a message's length, address and number, the
        // adapter, a result and a time, each within what the kernel prints.
        {"length past 16 bits", "a.trace", at + "i2c_read: i2c-0 #0 a=051 f=0001 l=100000000\n",
         ":1: i2c_read: l=100000000 is more than an I2C message carries (65535 bytes)"},
        {"length past 32 bits", "a.trace", at + "i2c_read: i2c-0 #0 a=051 f=0001 l=4000000000\n",
         ":1: i2c_read: l=4000000000 is more than an I2C message carries (65535 bytes)"},
        {"a 40,000-character line", "a.trace", at + "i2c_write: i2c-0 #0 a=051 f=0000 l=2 [" + long_list + "00]\n",
         ":1: i2c_write: 13334 bytes shown for l=2 (the kernel shows 2)"},
        {"a line past the bound", "a.trace", std::string(70000, 'x'), ":1: a line longer than 65536 bytes"},
        {"result out of range", "a.trace", read_51 + at + "i2c_result: i2c-0 n=1 ret=-2147483648\n",
         ":2: i2c_result: ret=-2147483648 is neither a message count nor -errno"},
        {"address", "a.trace", at + "i2c_write: i2c-0 #0 a=1000 f=0000 l=0 []\n",
         ":1: i2c_write: a=1000 is not an I2C address"},
        {"ten-bit address unflagged", "a.trace", at + "i2c_write: i2c-0 #0 a=080 f=0000 l=0 []\n",
         ":1: i2c_write: a=080 is not a 7-bit address, and f has no I2C_M_TEN"},
        {"adapter", "a.trace", at + "i2c_write: i2c-99999999999 #0 a=051 f=0000 l=0 []\n",
         ":1: i2c_write: i2c-99999999999 is not an adapter's number"},
        {"message number", "a.trace", at + "i2c_write: i2c-0 #70000 a=051 f=0000 l=0 []\n",
         ":1: i2c_write: #70000 is not a message's number"},
        {"time", "a.trace", "  mcuflash-62 [000] 1e5: i2c_write: i2c-0 #0 a=051 f=0000 l=1 [51]\n",
         ":1: i2c_write: '1e5' is not a time"},
        {"messages out of order", "a.trace", read_51 + at + "i2c_write: i2c-0 #2 a=051 f=0000 l=1 [51]\n",
         ":2: i2c_write: message #2 where #1 was next, or the result of the transfer from line 1"},
        {"lost events", "a.trace", read_51 + "CPU:0 [LOST 3 EVENTS]\n",
         ":2: the trace lost events here (CPU:0 [LOST 3 EVENTS]): it does not hold the whole run"},
        {"messages past the bound together", "a.trace", long_reads,
         ":2049: i2c_read: more than the 67108864 bytes a capture's messages may have together"},
        {"nothing on bus 0", "a.trace", "# tracer: nop\n", ": no I2C transfer on bus 0 in the kernel trace"},
        // VCDs: sigrok-cli decodes at the VCD's own resolution.
        {"a time past the span", "a.vcd", vcd + "#0\n1!\n#99999999999999999999999999\n0!\n",
         ":7: time #99999999999999999999999999 is past the 536870912 units a capture may span"},
        {"a time going back", "a.vcd", vcd + "#10\n1!\n#5\n", ":7: time #5 goes back from #10"},
        {"no SDA", "a.vcd", "$var wire 1 ! SCL $end\n$enddefinitions $end\n#0\n",
         ": no 1-bit wires named SCL and SDA, which the i2c decoder reads"},
        {"time scale", "a.vcd", "$timescale 3 us $end\n",
         ":1: $timescale '3us' is not 1, 10 or 100 of s, ms, us, ns, ps or fs"},
        // Sessions: a ZIP archive's directory, before anything is unpacked.
        {"unpacks past the bound", "a.sr", zip_of({{"metadata", 200}, {"logic-1-1", 1u << 30}}),
         ": it unpacks to more than the 536870912 bytes a capture may hold"},
        {"no directory", "a.sr", "PK\x03\x04" + std::string(100, 'x'), ": not a sigrok session: no ZIP directory at its end"},
        {"no metadata", "a.sr", zip_of({{"version", 1}}), ": not a sigrok session: no metadata in the archive"},
    };
    for (const auto &c : cases) {
        const std::string capture = dir.file(c.file, c.bytes);
        const run_result r = scenario::run(with(qe.board(), {"--compare", capture}), {image});
        EXPECT_EQ(r.status, 2) << c.name;
        // The whole of standard error is compared, so a second message or a verdict after the
        // refusal fails the case as well.
        EXPECT_EQ(r.err, "mcusim: " + capture + c.why + "\n") << c.name;
        EXPECT_EQ(r.transcript, "") << c.name << ": the program ran";
    }
}

} // namespace

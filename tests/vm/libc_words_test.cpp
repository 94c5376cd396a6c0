// SPDX-License-Identifier: MIT
#include "libc_words.h"

#include <gtest/gtest.h>

#include <stdexcept>

using libc_words::expected_for;
using libc_words::parse_probe;
using libc_words::probe;
using libc_words::words;

namespace {

// As the probes print them (build-libc/probes/), cut to what the cases need.
const std::string glibc_output = "syslog-priority 29\n"
                                 "syslog-prefix \"mcuflash: \"\n"
                                 "strerror EIO Input/output error\n"
                                 "strerror ENXIO No such device or address\n"
                                 "strerror ENODEV No such device\n"
                                 "strerror ETIMEDOUT Connection timed out\n"
                                 "strerror EREMOTEIO Remote I/O error\n";
// Names the same errors in the same order as glibc_output, so an index means the same error in
// both. Only the tag and the texts of EIO and ETIMEDOUT differ.
const std::string musl_output = "syslog-priority 29\n"
                                "syslog-prefix \": \"\n"
                                "strerror EIO I/O error\n"
                                "strerror ENXIO No such device or address\n"
                                "strerror ENODEV No such device\n"
                                "strerror ETIMEDOUT Operation timed out\n"
                                "strerror EREMOTEIO Remote I/O error\n";

TEST(LibcWords, ProbeOutputIsReadWhole)
{
    const probe p = parse_probe(musl_output);
    EXPECT_EQ(p.log_prefix, ": ");
    // Five entries from seven lines: the priority and the tag add none. The assertion stops the
    // test before index 3 is read from a shorter list.
    ASSERT_EQ(p.strerror.size(), 5u);
    EXPECT_EQ(p.strerror[3], (std::pair<std::string, std::string>{"ETIMEDOUT", "Operation timed out"}));
    // A probe that could not catch its record says so; that is no table.
    EXPECT_THROW(parse_probe("syslog-prefix unknown (needs root or a user namespace: Operation not permitted)\n"
                             "strerror EIO I/O error\n"),
                 std::runtime_error);
    // The reverse case: a readable tag, but no error texts.
    EXPECT_THROW(parse_probe("syslog-prefix \"syslog: \"\n"), std::runtime_error);
}

TEST(LibcWords, StderrTakesTheToolsTexts)
{
    const probe glibc = parse_probe(glibc_output), musl = parse_probe(musl_output);
    probe renamed = glibc; // a library that words ENODEV otherwise, and ENXIO as glibc
    // Index 2 is ENODEV, whose glibc text is also the start of the ENXIO text. If the shorter
    // match won, "No such device or address" would become "Device not found or address".
    renamed.strerror[2].second = "Device not found";
    probe circular = glibc; // EIO takes the very text glibc gives EREMOTEIO, and back
    // Indexes 0 and 4 are EIO and EREMOTEIO, now swapped. Replacing one text throughout and then
    // the other would give both halves of the sample the same words, while a single pass exchanges
    // them.
    circular.strerror[0].second = "Remote I/O error";
    circular.strerror[4].second = "Input/output error";
    const struct {
        const char *name;
        // A reference, so the probes declared above must outlive the table.
        const probe &tool;
        std::string board_err, want;
    } cases[] = {
        {"xo timeout, no newline after the text", musl,
         "i2c write failed: Connection timed outWrong PAGE_FIRST_HALF!\n",
         "i2c write failed: Operation timed outWrong PAGE_FIRST_HALF!\n"},
        {"texts both libraries share stay", musl,
         "i2c_smbus_read_byte_data failed for Boot Version: No such device or address\nRemote I/O error\n",
         "i2c_smbus_read_byte_data failed for Boot Version: No such device or address\nRemote I/O error\n"},
        {"the longer text where one starts another", renamed, "a: No such device or address\nb: No such device\n",
         "a: No such device or address\nb: Device not found\n"},
        {"one pass: a replacement is not translated again", circular, "Input/output error; Remote I/O error",
         "Remote I/O error; Input/output error"},
        {"the same library: nothing changes", glibc, "x: Connection timed out\n", "x: Connection timed out\n"},
    };
    // The board side is the glibc probe in every row; only the tool's library varies.
    for (const auto &c : cases)
        EXPECT_EQ(expected_for({c.board_err, {}}, glibc, c.tool).err, c.want) << c.name;
}

TEST(LibcWords, RecordsTakeTheToolsTag)
{
    // Records start out without a tag, as the board side supplies them, and stderr is empty so
    // that only the log is at work.
    const words board{"", {"daemon.notice ZRT MCU flashing: 0% complete", "daemon.notice ZRT MCU flashing: 5% complete"}};
    const probe glibc = parse_probe(glibc_output);
    // The space before the colon is the separator after "daemon.notice"; the musl tag itself is a
    // colon and a space.
    EXPECT_EQ(expected_for(board, glibc, parse_probe(musl_output)).log,
              (std::vector<std::string>{"daemon.notice : ZRT MCU flashing: 0% complete",
                                        "daemon.notice : ZRT MCU flashing: 5% complete"}));
    // Needs no probe output: two probes without texts still give each record the program's name.
    EXPECT_EQ(expected_for(board, libc_words::glibc_by_name(), libc_words::glibc_by_name()).log[1],
              "daemon.notice mcuflash: ZRT MCU flashing: 5% complete");
}

TEST(LibcWords, ProbesOfDifferentListsAreRefused)
{
    probe glibc = parse_probe(glibc_output), musl = parse_probe(musl_output);
    // Drops EREMOTEIO, the last entry, which the glibc probe still names.
    musl.strerror.pop_back();
    // Throws although there is no stderr to translate, because the two lists are matched before
    // any text is looked at. A mismatch therefore shows up even in a run that printed no error.
    EXPECT_THROW(expected_for({"", {}}, glibc, musl), std::runtime_error);
}

} // namespace

// SPDX-License-Identifier: MIT
// The ZIP layout as PKWARE's APPNOTE gives it: an end-of-central-directory
// record within the last 64 KiB + 22 bytes, then the directory it points at.
#include "session_check.h"

namespace mcutrace {
namespace {

// Judges whether a byte source can be a sigrok session by reading two pieces of it through the
// caller's reader: the tail, to find the end record, and then the directory that record points at.
// One pass over the directory checks each member's bounds and packing and adds up the unpacked
// sizes. The in-memory overload wraps its bytes in such a reader, so both forms pass the same
// checks. Each check relies on the ones before it, as a refusal ends the run by throwing.
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t ENTRY_SIGNATURE = 0x02014b50;
constexpr size_t END_SIZE = 22;
constexpr size_t ENTRY_SIZE = 46;
constexpr size_t COMMENT_LIMIT = 0xFFFF;
constexpr uint64_t DIRECTORY_LIMIT = 16u << 20;
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;
constexpr unsigned STORED = 0, DEFLATED = 8;

// Reads a little-endian number of at most 4 bytes: 50 4b 05 06 gives 0x06054b50. There is no
// bounds check, so callers first make sure that the field lies inside the string. The cast to
// unsigned char keeps a byte such as 0xff from sign-extending over the higher bits.
uint32_t le(const std::string &b, size_t at, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

} // namespace

void session_check(const byte_reader &read, uint64_t size, const std::string &name)
{
    auto refuse = [&](const std::string &what) { capture_refuse(name, what); };
    if (size < END_SIZE)
        refuse("not a sigrok session: too short for a ZIP archive");
    // A file of 100000 bytes is read from 100000 - 22 - 65535 = 34443 on; a file of up to 65557
    // bytes is read whole.
    const uint64_t tail_at = size > END_SIZE + COMMENT_LIMIT ? size - END_SIZE - COMMENT_LIMIT : 0;
    const std::string tail = read(tail_at, static_cast<size_t>(size - tail_at));
    // The reader may give fewer bytes than asked, and the unsigned subtraction below would wrap on
    // a short tail.
    if (tail.size() < END_SIZE)
        refuse("not a sigrok session: too short for a ZIP archive");
    // The last record whose comment runs to the end of the file.
    size_t end = std::string::npos;
    // Goes backwards from size - 22 down to 0. Every position leaves room for a whole record, so
    // its fixed fields can be read.
    for (size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
        if (le(tail, at, 4) == END_SIGNATURE && at + END_SIZE + le(tail, at + 20, 2) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        refuse("not a sigrok session: no ZIP directory at its end");
    const uint32_t disk = le(tail, end + 4, 2), directory_disk = le(tail, end + 6, 2);
    const uint32_t entries = le(tail, end + 10, 2), directory_size = le(tail, end + 12, 4);
    const uint32_t directory_at = le(tail, end + 16, 4);
    if (directory_size == ZIP64_MARK || directory_at == ZIP64_MARK || entries == 0xFFFF)
        refuse("a ZIP64 archive, larger than a capture may be");
    if (disk != 0 || directory_disk != 0 || le(tail, end + 8, 2) != entries)
        refuse("a ZIP archive split over several files");
    const uint64_t end_at = tail_at + end;
    // The sum is made in 64 bits, since two 32-bit fields could wrap round to a small value. The
    // size limit bounds what is then read into memory.
    if (static_cast<uint64_t>(directory_at) + directory_size > end_at || directory_size > DIRECTORY_LIMIT)
        refuse("its ZIP directory lies outside the file");
    const std::string dir = read(directory_at, directory_size);
    if (dir.size() != directory_size)
        refuse("its ZIP directory lies outside the file");

    uint64_t unpacked = 0;
    bool metadata = false;
    size_t at = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + ENTRY_SIZE > dir.size() || le(dir, at, 4) != ENTRY_SIGNATURE)
            refuse("its ZIP directory is damaged at member " + std::to_string(i + 1));
        const uint32_t method = le(dir, at + 10, 2), packed = le(dir, at + 20, 4), full = le(dir, at + 24, 4);
        const size_t name_size = le(dir, at + 28, 2), extra = le(dir, at + 30, 2), comment = le(dir, at + 32, 2);
        const uint32_t local_at = le(dir, at + 42, 4);
        // The three lengths come from the file, so they are checked before the name is cut out and
        // before the position moves past them.
        if (at + ENTRY_SIZE + name_size + extra + comment > dir.size())
            refuse("its ZIP directory is damaged at member " + std::to_string(i + 1));
        const std::string member = dir.substr(at + ENTRY_SIZE, name_size);
        if (packed == ZIP64_MARK || full == ZIP64_MARK || local_at == ZIP64_MARK)
            refuse("a ZIP64 archive, larger than a capture may be");
        if (method != STORED && method != DEFLATED)
            refuse("member '" + shown(member) + "' is packed with method " + std::to_string(method) +
                   ", which sigrok does not write");
        if (static_cast<uint64_t>(local_at) + packed > directory_at)
            refuse("member '" + shown(member) + "' lies outside the file");
        // Full sizes are below 2^32 and entries below 65535, so the 64-bit sum cannot overflow
        // before it is compared.
        unpacked += full;
        if (unpacked > CAPTURE_SAMPLE_LIMIT)
            refuse("it unpacks to more than the " + std::to_string(CAPTURE_SAMPLE_LIMIT) +
                   " bytes a capture may hold");
        metadata = metadata || member == "metadata";
        at += ENTRY_SIZE + name_size + extra + comment;
    }
    if (!metadata)
        refuse("not a sigrok session: no metadata in the archive");
}

void session_check(std::string_view bytes, const std::string &name)
{
    session_check(
        [&](uint64_t offset, size_t length) {
            // substr throws for an offset past the end, so the reader answers with an empty string
            // there; substr itself shortens a length that runs over the end.
            return offset >= bytes.size() ? std::string() : std::string(bytes.substr(offset, length));
        },
        bytes.size(), name);
}

} // namespace mcutrace

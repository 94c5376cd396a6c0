// SPDX-License-Identifier: MIT
// The fields as include/trace/events/i2c.h declares and prints them: the
// adapter an int, the message's number, address, flags and length 16 bits
// each, at most 64 bytes of it shown (printk's %*ph), the result a 16-bit
// signed count or -errno.
#include "kernel_trace.h"

#include "board/mcu_model.h"
#include "words.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace mcutrace {
namespace {

// Turns kernel trace text into the list of messages seen on one bus. Each line is searched for an
// event and its time, then the event's fields are checked in the order the kernel prints them.
// Messages gather in tr_, with their line numbers beside them in lines_, until the result event
// closes the transfer and moves it to out_. So lines must come in trace order: a transfer's
// messages by number, a reply after its read, the result last. Input that doesn't fit is refused
// with an exception, and a transfer still without its result at the end is left out.
constexpr int KERNEL_BUS = 0;
constexpr size_t SHOWN_BYTES = 64;   // printk's %*ph prints no more
constexpr unsigned TEN_BIT = 0x0010; // I2C_M_TEN
constexpr unsigned SEVEN_BIT_LIMIT = 0x7F;
constexpr int ERRNO_LIMIT = 4095;    // MAX_ERRNO

constexpr std::string_view EVENTS[] = {"i2c_write", "i2c_read", "i2c_reply", "i2c_result"};

// Tried before the range check, so that text which is no number and a number too large get
// different messages. Empty text is no number.
bool all_digits(std::string_view text, int base)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9') ||
                           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit)
            return false;
    }
    return true;
}

// ETIMEDOUT has to be caught before the lookup, which would give its plain name. strerrorname_np
// returns null for a number it doesn't know, and the number itself is then the text.
std::string errno_text(int error)
{
    if (error == ETIMEDOUT)
        return "late"; // the adapter gave up waiting, as a late answer on the board
    const char *name = strerrorname_np(error);
    return name ? name : std::to_string(error);
}

} // namespace

void kernel_trace_reader::refuse(const std::string &what) const
{
    capture_refuse(name_, number_, what);
}

void kernel_trace_reader::line(std::string_view text, size_t number)
{
    number_ = number;
    if (text.empty() || text[0] == '#')
        return;
    // Looked for before the event search: this line names no i2c event and would otherwise be
    // passed over, leaving a gap nobody notices.
    if (text.rfind("CPU:", 0) == 0 && text.find("[LOST ") != std::string_view::npos)
        refuse("the trace lost events here (" + shown(text) + "): it does not hold the whole run");
    // The fields that follow hold no ": i2c_", a task's name may.
    const size_t at = text.rfind(": i2c_");
    if (at == std::string_view::npos)
        return;
    // The search starts past the ": " that precedes the event's name. With no second ": " the name
    // is left empty and matches no event, so name_end is a real position wherever it is used
    // below.
    const size_t name_end = text.find(": ", at + 2);
    const std::string_view kind = text.substr(at + 2, name_end == std::string_view::npos ? 0 : name_end - at - 2);
    bool known = false;
    for (const std::string_view e : EVENTS)
        known = known || kind == e;
    if (!known)
        return; // an i2c event of another kind (i2c_slave)

    // "12.345678" (or a counter clock's plain number) before the event.
    const size_t stamp_begin = text.rfind(' ', at);
    std::string_view stamp = text.substr(stamp_begin == std::string_view::npos ? 0 : stamp_begin + 1);
    stamp = stamp.substr(0, at - (stamp_begin == std::string_view::npos ? 0 : stamp_begin + 1));
    const size_t dot = stamp.find('.');
    const std::string_view whole = stamp.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : stamp.substr(dot + 1);
    uint64_t seconds = 0, part = 0;
    // 20 digits are as many as UINT64_MAX has.
    if (whole.size() > 20 || fraction.size() > 9 || !unsigned_in(whole, 10, UINT64_MAX, seconds) ||
        (dot != std::string_view::npos && !unsigned_in(fraction, 10, UINT64_MAX, part)))
        refuse(std::string(kind) + ": '" + shown(stamp) + "' is not a time");
    // Ten to the number of fraction digits, so leading zeros count: "12.000050" gives part 50 over
    // 1000000, or 12.00005 seconds.
    double scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i)
        scale *= 10;
    event(kind, text.substr(name_end + 2), static_cast<double>(seconds) + static_cast<double>(part) / scale);
}

void kernel_trace_reader::event(std::string_view kind, std::string_view fields, double t)
{
    const std::string k(kind);
    const std::vector<std::string_view> words = mcusim::words_of(fields);
    size_t next = 0;
    // KEY=VALUE (or KEY VALUE for "i2c-0", "#1"), in `base`, at most `high`.
    auto field = [&](std::string_view key, int base, uint64_t high, const std::string &too_large) {
        // Past the last word an empty one stands in, so a missing field fails the key test and is
        // refused.
        const std::string_view word = next < words.size() ? words[next] : std::string_view();
        if (word.substr(0, key.size()) != key)
            refuse(k + ": '" + shown(word) + "' where " + std::string(key) + " was expected");
        ++next;
        const std::string_view value = word.substr(key.size());
        uint64_t v = 0;
        if (!all_digits(value, base))
            refuse(k + ": " + shown(word) + " is not a number");
        if (!unsigned_in(value, base, high, v))
            refuse(k + ": " + shown(word) + " " + too_large);
        return v;
    };
    const auto bus = static_cast<int>(field("i2c-", 10, INT_MAX, "is not an adapter's number"));

    if (kind == "i2c_result") {
        const auto n = static_cast<size_t>(field("n=", 10, 0xFFFF, "is more messages than a transfer carries"));
        const std::string_view word = next < words.size() ? words[next] : std::string_view();
        if (word.substr(0, 4) != "ret=")
            refuse(k + ": '" + shown(word) + "' where ret= was expected");
        const bool negative = word.size() > 4 && word[4] == '-';
        const std::string_view value = word.substr(negative ? 5 : 4);
        uint64_t magnitude = 0;
        if (!all_digits(value, 10))
            refuse(k + ": " + shown(word) + " is not a number");
        // A 16-bit count of messages, or -errno.
        if (!unsigned_in(value, 10, negative ? ERRNO_LIMIT : 0x7FFF, magnitude) || (negative && magnitude == 0))
            refuse(k + ": " + shown(word) + " is neither a message count nor -errno");
        if (++next != words.size())
            refuse(k + ": '" + shown(words[next]) + "' after the last field");
        // Another adapter's events are dropped after their checks and before tr_ is touched, so
        // they may fall between the messages of a transfer on this bus.
        if (bus != KERNEL_BUS)
            return;
        if (tr_.msgs.empty())
            refuse(k + ": a result without the messages of its transfer");
        // A difference means messages were missed or belong to another transfer.
        if (n != tr_.msgs.size())
            refuse(k + ": n=" + std::to_string(n) + " for a transfer of " + std::to_string(tr_.msgs.size()) +
                   " messages (line " + std::to_string(started_at_) + ")");
        if (!negative && magnitude > n)
            refuse(k + ": ret=" + std::to_string(magnitude) + " of " + std::to_string(n) + " messages");
        tr_.result = negative ? errno_text(static_cast<int>(magnitude)) : "ok";
        if (tr_.result == "ENXIO") {
            // The kernel does not say which address went unanswered: the
            // first that no MCU model has, else the first.
            tr_.refused_at = 0;
            // With messages to 0x51, which has a model, and 0x60, which has none, refused_at
            // becomes 1; if both have one it stays 0.
            for (unsigned i = 0; i < tr_.msgs.size(); ++i) {
                if (!mcusim::model_at(tr_.msgs[i].address)) {
                    tr_.refused_at = i;
                    break;
                }
            }
        }
        // lines_ is indexed by wire message, which relies on on_the_wire keeping the order and
        // adding none. They all carry the transfer's start time.
        std::vector<wire_message> wire = on_the_wire(tr_);
        for (size_t i = 0; i < wire.size(); ++i)
            out_.push_back({std::move(wire[i]), start_, lines_[i]});
        // These three are cleared together: old lines would be paired with the next transfer's
        // messages, and an old start_ would keep its time from being taken.
        tr_ = {};
        lines_.clear();
        start_ = -1;
        return;
    }

    const auto index = static_cast<size_t>(field("#", 10, 0xFFFF, "is not a message's number"));
    const auto address = static_cast<unsigned>(field("a=", 16, I2C_ADDRESS_LIMIT, "is not an I2C address"));
    const auto flags = static_cast<unsigned>(field("f=", 16, 0xFFFF, "is not 16 bits of flags"));
    // Four fields are read by now (adapter, number, address, flags), so words[next - 2] is
    // words[2], the address.
    if (!(flags & TEN_BIT) && address > SEVEN_BIT_LIMIT)
        refuse(k + ": " + shown(words[next - 2]) + " is not a 7-bit address, and f has no I2C_M_TEN");
    const auto len = static_cast<unsigned>(
        field("l=", 10, I2C_MESSAGE_LIMIT,
              "is more than an I2C message carries (" + std::to_string(I2C_MESSAGE_LIMIT) + " bytes)"));
    std::vector<uint8_t> bytes;
    const bool has_data = kind != "i2c_read";
    if (has_data) {
        const std::string_view list = next < words.size() ? words[next++] : std::string_view();
        if (list.size() < 2 || list.front() != '[' || list.back() != ']')
            refuse(k + ": '" + shown(list) + "' where the data [..] was expected");
        const std::string_view inside = list.substr(1, list.size() - 2);
        // Two digits and a dash make a step of 3: "00-12" is read at 0 and 3, and no dash is
        // needed after the last pair. "[]" gives no bytes.
        for (size_t at = 0; at < inside.size(); at += 3) {
            uint64_t byte = 0;
            const std::string_view pair = inside.substr(at, 2);
            if (pair.size() != 2 || !all_digits(pair, 16) || !unsigned_in(pair, 16, 0xFF, byte) ||
                (at + 2 < inside.size() && inside[at + 2] != '-'))
                refuse(k + ": '" + shown(list) + "' is not a list of bytes");
            bytes.push_back(static_cast<uint8_t>(byte));
        }
        // A message with l=100 must show exactly 64 bytes; its len stays 100 while bytes holds 64.
        const size_t shown_count = std::min<size_t>(len, SHOWN_BYTES);
        if (bytes.size() != shown_count)
            refuse(k + ": " + std::to_string(bytes.size()) + " bytes shown for l=" + std::to_string(len) +
                   " (the kernel shows " + std::to_string(shown_count) + ")");
    }
    if (next != words.size())
        refuse(k + ": '" + shown(words[next]) + "' after the last field");
    if (bus != KERNEL_BUS)
        return;

    if (kind == "i2c_reply") {
        // The index is tested first, as the other tests read the message at it. A reply with no
        // transfer open fails here as well.
        if (index >= tr_.msgs.size() || !tr_.msgs[index].read || tr_.msgs[index].address != address ||
            tr_.msgs[index].len != len)
            refuse(k + ": a reply to message #" + std::to_string(index) + ", which this transfer did not read");
        tr_.msgs[index].bytes = std::move(bytes);
        return;
    }
    // Keeps a message's number equal to its place in tr_.msgs, which replies rely on. A new #0
    // while a transfer is open shows that its result is missing.
    if (index != tr_.msgs.size())
        refuse(k + ": message #" + std::to_string(index) + " where #" + std::to_string(tr_.msgs.size()) +
               (tr_.msgs.empty() ? " was next" : " was next, or the result of the transfer from line " +
                                                     std::to_string(started_at_)));
    // Adds up over the whole trace, not per transfer, and by the stated length, not the bytes
    // shown. Replies returned above, so a read counts once.
    message_bytes_ += len;
    if (message_bytes_ > CAPTURE_MESSAGE_BYTES_LIMIT)
        refuse(k + ": more than the " + std::to_string(CAPTURE_MESSAGE_BYTES_LIMIT) +
               " bytes a capture's messages may have together");
    // A parsed time is never negative, so -1 can mean that no message has come yet, and a trace
    // starting at 0 still works.
    if (start_ < 0) {
        start_ = t;
        started_at_ = number_;
    }
    message m;
    m.read = kind == "i2c_read";
    m.address = address;
    m.len = len;
    // A read stays without bytes until its reply arrives.
    if (!m.read)
        m.bytes = std::move(bytes);
    tr_.msgs.push_back(std::move(m));
    lines_.push_back(number_);
}

// Moves the list out, so call it once, after the last line.
std::vector<seen_message> kernel_trace_reader::finish()
{
    if (out_.empty())
        capture_refuse(name_, "no I2C transfer on bus 0 in the kernel trace");
    return std::move(out_);
}

// The reader keeps its state from line to line, so one reader must see the whole text.
std::vector<seen_message> kernel_trace_parse(std::string_view text, const std::string &name)
{
    kernel_trace_reader reader(name);
    split_lines(text, name, [&](std::string_view line, size_t number) { reader.line(line, number); });
    return reader.finish();
}

} // namespace mcutrace

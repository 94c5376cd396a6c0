// SPDX-License-Identifier: MIT
// C stdio and plain strings only: the virtual device's responder links this
// statically, and iostreams would triple its size.
#include "trace_log.h"

#include "bus_wave.h"
#include "sim_names.h"
#include "words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace mcutrace {
namespace {

// The bus is idle this long before the first event and after the last.
constexpr uint64_t IDLE_US = 20;

// The words as strings, for the number readers below.
std::vector<std::string> words_of(const std::string &text)
{
    // Copies rather than views, because number() hands each word to strtoull, which needs a
    // terminated string.
    const std::vector<std::string_view> views = mcusim::words_of(text);
    return {views.begin(), views.end()};
}

// A whole number in `base` that fills `word`.
bool number(const std::string &word, int base, unsigned long long &out)
{
    // strtoull takes a sign and wraps "-1" to a huge value, and an empty word would pass as 0.
    if (word.empty() || word[0] == '-' || word[0] == '+')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    out = std::strtoull(word.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

// The exact length of two keeps the value within a byte and tells data such as "51" from a header
// such as "w2@0x51".
bool hex_byte(const std::string &word, uint8_t &out)
{
    unsigned long long v;
    if (word.size() != 2 || !number(word, 16, v))
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

} // namespace

// Before the "=", each word is a data byte of the latest message or a header that opens a new one;
// after it come the result and an optional "at N". `out` is reset first and may be half filled on
// false.
bool transaction_parse(const std::string &text, transaction &out)
{
    out = {};
    const std::vector<std::string> words = words_of(text);
    size_t i = 0;
    for (; i < words.size() && words[i] != "="; ++i) {
        const std::string &word = words[i];
        uint8_t value;
        if (!out.msgs.empty() && hex_byte(word, value)) {
            out.msgs.back().bytes.push_back(value);
            continue;
        }
        // w2@0x51
        const auto at = word.find("@0x");
        unsigned long long len, address;
        // In "w2@0x51" `at` is 2, so the length is "2" and the address "51". A data byte ahead of
        // any header also ends up here and fails.
        if ((word[0] != 'w' && word[0] != 'r') || at == std::string::npos ||
            !number(word.substr(1, at - 1), 10, len) || !number(word.substr(at + 3), 16, address))
            return false;
        message m;
        m.read = word[0] == 'r';
        m.len = static_cast<unsigned>(len);
        m.address = static_cast<unsigned>(address);
        out.msgs.push_back(m);
    }
    // Catches both a missing "=" (i is then words.size()) and one with nothing after it.
    if (i + 1 >= words.size() || out.msgs.empty())
        return false;
    ++i;
    // In "= -1 ENXIO at 0" the result is the name after -1; a bare -1 is itself the result.
    if (words[i] == "-1" && i + 1 < words.size())
        ++i;
    out.result = words[i++];
    unsigned long long refused;
    if (i + 1 < words.size() && words[i] == "at" && number(words[i + 1], 10, refused))
        out.refused_at = static_cast<unsigned>(refused);
    // A message without bytes passes whatever its length, as a failed read has none to show.
    for (const message &m : out.msgs)
        if (!m.bytes.empty() && m.bytes.size() != m.len)
            return false;
    return true;
}

trace trace_read(const std::string &path)
{
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(path.c_str(), "r"), std::fclose);
    if (!in)
        throw std::runtime_error("cannot read the trace log " + path + ": " + std::strerror(errno));
    std::unique_ptr<char, void (*)(void *)> buf(nullptr, std::free);
    size_t cap = 0;
    auto next_line = [&](std::string &line) {
        // getline may move or free the block, so the owner lets go before the call and takes back
        // whatever comes out, even at the end of the file.
        char *raw = buf.release();
        const ssize_t n = getline(&raw, &cap, in.get());
        buf.reset(raw);
        if (n < 0)
            return false;
        line.assign(raw, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return true;
    };
    trace tr;
    std::string line;
    if (!next_line(line) || (line != "clock virtual" && line != "clock real"))
        throw std::runtime_error(path + ": not a trace log");
    tr.real_time = line == "clock real";

    bool first = true;
    int64_t base = 0;
    uint64_t cursor = IDLE_US, unspent = 0; // the bus's and the commands' time
    int64_t clock_end = 0;                   // the board's clock at its last event
    while (next_line(line)) {
        const auto space = line.find(' ');
        unsigned long long stamp_value;
        // Lines that do not start with "@<number> " are skipped, not treated as errors.
        if (line.empty() || line[0] != '@' || space == std::string::npos ||
            !number(line.substr(1, space - 1), 10, stamp_value))
            continue;
        const auto stamp = static_cast<int64_t>(stamp_value);
        const std::string body = line.substr(space + 1);
        if (first) {
            // Real time starts at the first event; virtual time at the board's zero.
            base = (tr.real_time ? stamp : 0) - static_cast<int64_t>(IDLE_US);
            first = false;
        }
        const std::vector<std::string> words = words_of(body);
        const std::string kind = words.empty() ? "" : words[0];
        // LINE_COUNT means "not a control line" in the tests below.
        unsigned line_index = mcusim::LINE_COUNT;
        if (kind == "line" && words.size() == 3 && words[2].size() == 1) {
            const auto *names = std::begin(mcusim::LINE_NAMES);
            line_index = static_cast<unsigned>(
                std::find_if(names, std::end(mcusim::LINE_NAMES), [&](const char *n) { return words[1] == n; }) -
                names);
        }
        // The simulated board's transfers and commands take no virtual time:
        // theirs is added.
        if (line_index < mcusim::LINE_COUNT) {
            ++tr.commands;
            if (!tr.real_time) {
                // Added before the event is placed, so the change falls at its command's end: a
                // first command stamped 0 changes the line at 10020.
                unspent += LINE_COMMAND_US;
                tr.command_us += LINE_COMMAND_US;
            }
        }
        const int64_t on_clock = stamp - base - static_cast<int64_t>(IDLE_US);
        clock_end = std::max(clock_end, on_clock);
        const int64_t on_axis = stamp - base + static_cast<int64_t>(tr.real_time ? 0 : unspent);
        event e{};
        // On a real clock the drawn transfer can outlast the gap to the next stamp, so the cursor
        // holds that event back until the bus is free. A negative time becomes 0 before the cast,
        // which would wrap it.
        e.t_us = std::max<uint64_t>(cursor, on_axis > 0 ? static_cast<uint64_t>(on_axis) : 0);
        if (kind == "i2c") {
            e.kind = event::transfer;
            if (!transaction_parse(body.substr(4), e.tr))
                continue; // not a transfer this build writes
            e.end_us = bus_wave(e.tr, e.t_us);
            // Pushes later virtual events back: if a first transfer stamped 0 takes 300 us, it
            // spans 20 to 320 and a second one stamped 0 starts at 320.
            unspent += e.end_us - e.t_us;
            if (!tr.real_time)
                tr.bus_us += e.end_us - e.t_us;
            cursor = e.end_us;
        } else if (line_index < mcusim::LINE_COUNT) {
            e.kind = event::line_change;
            e.state = words[2][0];
            e.line = line_index;
            cursor = e.t_us;
        } else if (kind == "wait" && words.size() == 2) {
            unsigned long long us;
            if (!number(words[1], 10, us))
                continue;
            e.kind = event::wait;
            e.end_us = e.t_us + us;
            // The cursor stays at the wait's start; later events are placed by their own stamps,
            // not pushed past its end.
            cursor = e.t_us;
            clock_end = std::max(clock_end, on_clock + static_cast<int64_t>(us));
        } else if (kind == "event") {
            e.kind = event::mcu;
            if (!mcusim::event_record_read(body.data(), body.size(), e.model))
                continue;
        } else {
            continue;
        }
        tr.events.push_back(std::move(e));
    }
    uint64_t end = cursor;
    // Waits can end after the cursor, so their ends are checked here.
    for (const event &e : tr.events)
        end = std::max(end, e.end_us);
    tr.end_us = end + IDLE_US;
    tr.clock_us = static_cast<uint64_t>(clock_end);
    return tr;
}

} // namespace mcutrace

// SPDX-License-Identifier: MIT
#include "capture_input.h"

#include <cstdio>

namespace mcutrace {

// Gives the capture readers their lines, numbers and refusals. A line_splitter takes chunks of any
// size and hands each complete line with its number to a callback; the readers turn fields into
// numbers with unsigned_in and throw through capture_refuse, quoting input by way of shown. After
// the last feed, end() must be called, or an unfinished last line is lost.
void capture_refuse(const std::string &name, size_t line, const std::string &what)
{
    throw capture_error(name + ":" + std::to_string(line) + ": " + what);
}

void capture_refuse(const std::string &name, const std::string &what)
{
    throw capture_error(name + ": " + what);
}

std::string shown(std::string_view text)
{
    constexpr size_t SHOWN_LIMIT = 40;
    std::string out;
    for (size_t i = 0; i < text.size() && i < SHOWN_LIMIT; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A backslash is escaped too (\x5c), so an escape in the message cannot be mistaken for
        // text that was in the input.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return text.size() > SHOWN_LIMIT ? out + "..." : out;
}

bool unsigned_in(std::string_view text, int base, uint64_t high, uint64_t &out)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Tests v * base + digit against `high` without computing it. With high 255 in base 10, 25
        // then 6 gives (255 - 6) / 10 = 24, less than 25: refused. The first test keeps high -
        // digit from wrapping.
        if (digit > high || v > (high - digit) / static_cast<unsigned>(base))
            return false; // past `high`, and long before an overflow
        v = v * static_cast<unsigned>(base) + digit;
    }
    // Written only on success; a refused text leaves the caller's value alone.
    out = v;
    return true;
}

void line_splitter::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Checked before appending, so the held part never grows past the limit, even without any
        // newline.
        if (partial_.size() + piece.size() > CAPTURE_LINE_LIMIT)
            capture_refuse(name_, number_ + 1,
                           "a line longer than " + std::to_string(CAPTURE_LINE_LIMIT) + " bytes");
        if (end == std::string_view::npos) {
            partial_.append(piece);
            return;
        }
        ++number_;
        if (partial_.empty()) {
            // Passed without a copy: the view is good only during the call.
            each_(piece, number_);
        } else {
            partial_.append(piece);
            each_(partial_, number_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void line_splitter::end()
{
    // Text ending in a newline leaves nothing here, so no empty extra line is reported.
    if (!partial_.empty())
        each_(partial_, ++number_);
    partial_.clear();
}

void split_lines(std::string_view text, const std::string &name, const line_splitter::line_fn &each)
{
    line_splitter lines(name, each);
    lines.feed(text);
    lines.end();
}

} // namespace mcutrace

// SPDX-License-Identifier: MIT
#include "vcd_check.h"

#include <cstring>

namespace mcutrace {
namespace {

// Walks a Value Change Dump word by word and refuses it at the first word that breaks a rule.
// vcd_check feeds the lines to one vcd_checker; line() cuts them into words, which go to
// header_word until $enddefinitions is closed and to body_word from then on. The open section, a
// pending vector and the last time carry over between lines, so lines must arrive in file order,
// with finish() last to catch input that stops early or lacks the needed wires.
constexpr size_t VAR_LIMIT = 1024;       // wires a capture may declare
constexpr size_t SECTION_WORD_LIMIT = 16; // words of a $timescale or $var
constexpr uint64_t VAR_SIZE_LIMIT = 0xFFFF;

bool one_of(char c, const char *set)
{
    // strchr also finds the set's own terminator, so without the first test a NUL byte in the
    // capture would count as a member of every set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool made_of(std::string_view text, const char *set)
{
    // Without this, a bare "#" or "b" would pass as a time or value with no digits.
    if (text.empty())
        return false;
    for (const char c : text)
        if (!one_of(c, set))
            return false;
    return true;
}

} // namespace

void vcd_checker::refuse(const std::string &what) const
{
    capture_refuse(name_, number_, what);
}

void vcd_checker::line(std::string_view text, size_t number)
{
    number_ = number;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(" \t\r\f\v", at);
        if (begin == std::string_view::npos)
            break;
        // A word that runs to the end of the line gives npos here; min turns it into text.size(),
        // which also ends the loop.
        const size_t end = std::min(text.find_first_of(" \t\r\f\v", begin), text.size());
        const std::string_view word = text.substr(begin, end - begin);
        if (in_body_)
            body_word(word);
        else
            header_word(word);
        at = end;
    }
}

void vcd_checker::header_word(std::string_view word)
{
    // Words of other sections, such as a long $comment, are dropped as they come and take no
    // memory.
    const bool keeps_words = section_ == "$timescale" || section_ == "$var";
    if (section_.empty()) {
        if (word.front() != '$' || word == "$end")
            refuse("'" + shown(word) + "' outside a $keyword ... $end declaration");
        section_ = word;
        args_.clear();
        return;
    }
    if (word != "$end") {
        if (keeps_words && args_.size() == SECTION_WORD_LIMIT)
            refuse(section_ + " with more words than a declaration has");
        if (keeps_words)
            args_.emplace_back(word);
        return;
    }
    if (section_ == "$timescale") {
        // Joining makes "1 us" and "1us" equal: both split into number "1" and name "us". Digits
        // alone leave the name empty, which is refused.
        std::string joined;
        for (const std::string &a : args_)
            joined += a;
        const size_t unit = joined.find_first_not_of("0123456789");
        const std::string number = joined.substr(0, unit), name = unit == std::string::npos ? "" : joined.substr(unit);
        if ((number != "1" && number != "10" && number != "100") ||
            (name != "s" && name != "ms" && name != "us" && name != "ns" && name != "ps" && name != "fs"))
            refuse("$timescale '" + shown(joined) + "' is not 1, 10 or 100 of s, ms, us, ns, ps or fs");
    } else if (section_ == "$var") {
        uint64_t size = 0;
        if (args_.size() < 4)
            refuse("$var with " + std::to_string(args_.size()) + " of its 4 words (type, size, identifier, name)");
        if (!unsigned_in(args_[1], 10, VAR_SIZE_LIMIT, size) || size == 0)
            refuse("$var size '" + shown(args_[1]) + "' is not a number of bits from 1 to " +
                   std::to_string(VAR_SIZE_LIMIT));
        if (++vars_ > VAR_LIMIT)
            refuse("more than " + std::to_string(VAR_LIMIT) + " wires");
        // Wider variables count towards VAR_LIMIT but are not stored, so an 8-bit SCL does not
        // satisfy finish().
        if (size == 1)
            wires_.insert(args_[3]);
    } else if (section_ == "$enddefinitions") {
        // Takes effect at the closing $end, so a word after it on the same line is already read as
        // body.
        in_body_ = true;
    }
    section_.clear();
}

void vcd_checker::body_word(std::string_view word)
{
    if (section_ == "$comment") {
        if (word == "$end")
            section_.clear();
        return;
    }
    if (vector_pending_) {
        vector_pending_ = false; // its identifier
        return;
    }
    const char lead = word.front();
    const std::string_view rest = word.substr(1);
    if (word == "$comment") {
        section_ = word;
    } else if (word == "$dumpvars" || word == "$dumpall" || word == "$dumpon" || word == "$dumpoff" ||
               word == "$end") {
        // The value changes inside are checked as any other.
    } else if (lead == '#') {
        uint64_t t = 0;
        if (!made_of(rest, "0123456789"))
            refuse("'" + shown(word) + "' is not a time");
        if (!unsigned_in(rest, 10, CAPTURE_SAMPLE_LIMIT, t))
            refuse("time " + shown(word) + " is past the " + std::to_string(CAPTURE_SAMPLE_LIMIT) +
                   " units a capture may span");
        if (any_time_ && t < time_)
            refuse("time " + shown(word) + " goes back from #" + std::to_string(time_));
        time_ = t;
        any_time_ = true;
        if (on_time_)
            on_time_(t, number_);
    } else if (one_of(lead, "01xXzZ")) {
        if (rest.empty())
            refuse("'" + shown(word) + "' is a value without a wire");
    } else if (lead == 'b' || lead == 'B') {
        if (!made_of(rest, "01xXzZ"))
            refuse("'" + shown(word) + "' is not a binary value");
        vector_pending_ = true;
    } else if (lead == 'r' || lead == 'R') {
        if (!made_of(rest, "0123456789.eE+-"))
            refuse("'" + shown(word) + "' is not a real value");
        vector_pending_ = true;
    } else {
        refuse("'" + shown(word) + "' is not a VCD value change");
    }
}

void vcd_checker::finish()
{
    // Tested first, so a header cut off inside a $var is reported as an incomplete VCD and not as
    // an open section.
    if (!in_body_)
        capture_refuse(name_, "no $enddefinitions: not a whole VCD");
    if (vector_pending_)
        capture_refuse(name_, "ends inside a value change");
    if (!section_.empty())
        capture_refuse(name_, "ends inside " + section_);
    if (!wires_.count("SCL") || !wires_.count("SDA"))
        capture_refuse(name_, "no 1-bit wires named SCL and SDA, which the i2c decoder reads");
}

void vcd_check(std::string_view text, const std::string &name)
{
    vcd_checker checker(name);
    split_lines(text, name, [&](std::string_view line, size_t number) { checker.line(line, number); });
    checker.finish();
}

} // namespace mcutrace

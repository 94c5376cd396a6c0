// SPDX-License-Identifier: MIT
#include "mcu_event.h"

#include "mcu_model.h"
#include "parse.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace mcusim {
namespace {

// The record's words for the kinds, in their order.
constexpr const char *KIND_WORDS[] = {"taken", "refused", "opened", "closed"};

// The next space-separated word of [p, end), from `p` on.
bool next_word(const char *&p, const char *end, const char *&word, const char *&word_end)
{
    // Runs of spaces count as one separator. At the end of the text the word comes out empty,
    // which is reported as false.
    while (p < end && *p == ' ')
        ++p;
    word = p;
    word_end = find_char(p, end, ' ');
    p = word_end;
    return word_end != word;
}

} // namespace

void event_text(const mcu_event &event, char *out, size_t size)
{
    const int n = snprintf(out, size, "mcu 0x%02x ", event.address);
    const mcu_model *model = model_at(event.address);
    // A prefix that was cut short makes n reach or exceed size, and the subtraction would then
    // wrap; the model writes only when room is left.
    if (model && n > 0 && static_cast<size_t>(n) < size)
        model->event_words(event, out + n, size - static_cast<size_t>(n));
}

// The reason comes last because it may contain spaces; an empty one leaves no trailing space.
// KIND_WORDS is indexed by the kind's value, so the two orders must agree.
void event_record(const mcu_event &event, char *out, size_t size)
{
    snprintf(out, size, "event 0x%02x %s %d %u%s%s", event.address, KIND_WORDS[static_cast<unsigned>(event.kind)],
             event.unit, event.length, event.reason[0] ? " " : "", event.reason);
}

// Takes a line such as "event 0x2a taken 3 128 some reason" apart again. The fields are stored
// only after every check has passed, so a refused line leaves `out` cleared.
bool event_record_read(const char *text, size_t len, mcu_event &out)
{
    const char *p = text, *end = text + len, *w, *w_end;
    long long address, unit, length;
    out = {};
    if (!next_word(p, end, w, w_end) || static_cast<size_t>(w_end - w) != 5 || memcmp(w, "event", 5) != 0 ||
        !next_word(p, end, w, w_end) || !parse_number(w, w_end, address) || address < 0 || address > 0x7F)
        return false;
    if (!next_word(p, end, w, w_end))
        return false;
    unsigned kind = 0;
    while (kind < std::size(KIND_WORDS) &&
           (strlen(KIND_WORDS[kind]) != static_cast<size_t>(w_end - w) || memcmp(w, KIND_WORDS[kind], w_end - w) != 0))
        ++kind;
    // Reaching the end of the table means the word matched no kind. A unit may be -1, but a length
    // may not be negative.
    if (kind == std::size(KIND_WORDS) || !next_word(p, end, w, w_end) || !parse_number(w, w_end, unit) ||
        unit < -1 || unit > 0xFFFFFF || !next_word(p, end, w, w_end) || !parse_number(w, w_end, length) || length < 0 ||
        length > 0xFFFFFF)
        return false;
    out.address = static_cast<uint8_t>(address);
    out.kind = static_cast<mcu_event_kind>(kind);
    out.unit = static_cast<int32_t>(unit);
    out.length = static_cast<uint32_t>(length);
    // Only one space is skipped, so spaces that begin the reason itself survive.
    if (p < end)
        ++p; // the space before the reason
    // A reason too long for its field is cut to fit with its terminator and does not make the
    // record invalid.
    const size_t reason = static_cast<size_t>(end - p) < sizeof out.reason ? static_cast<size_t>(end - p)
                                                                          : sizeof out.reason - 1;
    memcpy(out.reason, p, reason);
    out.reason[reason] = '\0';
    return true;
}

} // namespace mcusim

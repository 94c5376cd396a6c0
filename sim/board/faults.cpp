// SPDX-License-Identifier: MIT
// Fault rules: parsing, shared by the launcher and the library.
#include "faults.h"

#include "mcu_model.h"
#include "parse.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

namespace mcusim {
namespace {

// The text is a slice with no terminator, so the lengths must match before any bytes are compared;
// a mere prefix such as "EI" for "EIO" does not count as equal.
bool equals(const char *p, size_t len, const char *word)
{
    return strlen(word) == len && memcmp(p, word, len) == 0;
}

} // namespace

// Checks the kinds common to the bus first, then the lists each model brings along, so a kind
// added to a model is accepted here without a change.
bool fault_kind_known(const char *kind, size_t len)
{
    for (const char *k : BUS_FAULT_KINDS)
        if (equals(kind, len, k))
            return true;
    for (const mcu_model *m : mcu_models())
        for (unsigned i = 0; i < m->fault_kind_count; ++i)
            if (equals(kind, len, m->fault_kinds[i]))
                return true;
    return false;
}

// Splits at the first colon and works rightwards: "K/0x10:3:EIO:late" gives kind K, selector 0x10,
// ordinal 3, then the errno and the late mark. The rule is cleared first and filled step by step,
// so after a false return it may be partly set and must not be used.
bool fault_rule_parse(const char *text, size_t len, fault_rule &rule, char *why, size_t why_size)
{
    const char *end = text + len;
    rule = fault_rule{};
    const char *colon = find_char(text, end, ':');
    // The search stops at the colon, so a slash later in the text is not taken for a selector.
    // Without a selector, slash equals colon and the kind's length still comes out right.
    const char *slash = find_char(text, colon, '/');
    if (colon == end) {
        snprintf(why, why_size, "'%.*s' is not KIND[/SEL]:N[:ERRNO]", static_cast<int>(len), text);
        return false;
    }
    const size_t kind_len = static_cast<size_t>(slash - text);
    // The length bound leaves one byte of rule.kind untouched; the clearing above made it the
    // terminator that memcpy does not write.
    if (!fault_kind_known(text, kind_len) || kind_len >= FAULT_KIND_MAX) {
        snprintf(why, why_size, "unknown kind '%.*s'", static_cast<int>(kind_len), text);
        return false;
    }
    memcpy(rule.kind, text, kind_len);
    long long v;
    if (slash != colon) {
        if (equals(text, kind_len, FAULT_OPEN)) {
            snprintf(why, why_size, "the bus open has no selector");
            return false;
        }
        // An address selector is a 7-bit bus address, hence 0x7F; any other selector may fill its
        // whole byte.
        const long long high = equals(text, kind_len, FAULT_ADDR) ? 0x7F : 0xFF;
        if (!parse_number(slash + 1, colon, v) || v < 0 || v > high) {
            snprintf(why, why_size, "selector '%.*s' is not a number from 0 to %lld",
                     static_cast<int>(colon - slash - 1), slash + 1, high);
            return false;
        }
        rule.selected = true;
        rule.selector = static_cast<uint8_t>(v);
    }
    const char *ordinal = colon + 1;
    const char *colon2 = find_char(ordinal, end, ':');
    // Zero stands for "every operation" inside the rule, so a written 0 is refused below and only
    // "*" can produce it.
    if (colon2 - ordinal == 1 && *ordinal == '*') {
        rule.ordinal = 0;
    } else if (parse_number(ordinal, colon2, v) && v >= 1 && v <= 0xFFFFFFFFll) {
        rule.ordinal = static_cast<uint32_t>(v);
    } else {
        snprintf(why, why_size, "ordinal '%.*s' is not * or a number from 1 to 4294967295",
                 static_cast<int>(colon2 - ordinal), ordinal);
        return false;
    }
    // A rule that ends after its ordinal, such as "K:2", keeps this default.
    rule.error = EIO;
    if (colon2 == end)
        return true;
    const char *name = colon2 + 1;
    const char *colon3 = find_char(name, end, ':');
    // The late word in the errno's place must be the last field. With anything after it, the word
    // is looked up as an errno name and refused there.
    if (equals(name, static_cast<size_t>(colon3 - name), FAULT_LATE) && colon3 == end) {
        rule.error = ETIMEDOUT;
        rule.late = true;
        return true;
    }
    rule.error = errno_from_name(name, static_cast<size_t>(colon3 - name));
    if (!rule.error) {
        snprintf(why, why_size, "unknown errno name '%.*s'", static_cast<int>(colon3 - name), name);
        return false;
    }
    if (colon3 == end)
        return true;
    // Compares all the remaining text, so a fifth field makes the rule invalid as well. When it
    // matches, the errno named before it is kept.
    if (!equals(colon3 + 1, static_cast<size_t>(end - colon3 - 1), FAULT_LATE)) {
        snprintf(why, why_size, "'%.*s' is not KIND[/SEL]:N[:ERRNO]", static_cast<int>(len), text);
        return false;
    }
    rule.late = true;
    return true;
}

void fault_rule_format(const fault_rule &rule, char *out, size_t size)
{
    char selector[8] = "";
    if (rule.selected)
        snprintf(selector, sizeof selector, "/0x%02x", rule.selector);
    // An ordinal of 0 leaves the "*" in place, which the parser turns back into 0.
    char ordinal[16] = "*";
    if (rule.ordinal)
        snprintf(ordinal, sizeof ordinal, "%u", rule.ordinal);
    if (rule.late)
        snprintf(out, size, "%s%s:%s:%s", rule.kind, selector, ordinal, FAULT_LATE);
    else
        snprintf(out, size, "%s%s:%s:%s", rule.kind, selector, ordinal, errno_name(rule.error));
}

namespace {

// A signal by its name, with or without "SIG"; 0 if it has none.
int signal_from_name(const char *text, size_t len)
{
    // The length test keeps a bare "SIG" from shrinking to an empty name.
    if (len > 3 && memcmp(text, "SIG", 3) == 0) {
        text += 3;
        len -= 3;
    }
    for (int sig = 1; sig < 65; ++sig) {
        const char *name = sigabbrev_np(sig);
        // Numbers without an abbreviation give null and are skipped, so a signal that has no name
        // cannot be chosen.
        if (name && equals(text, len, name))
            return sig;
    }
    return 0;
}

// Returns null when the character is absent, and looks only before `end`, so passing an earlier
// hit as `end` finds the one to its left.
const char *last_char(const char *begin, const char *end, char c)
{
    for (const char *p = end; p > begin; --p)
        if (p[-1] == c)
            return p - 1;
    return nullptr;
}

} // namespace

// Taking the last two colons lets the command hold its own: "echo a:b:2:TERM" gives the command
// "echo a:b", run 2 and SIGTERM. An empty command is refused.
bool command_fate_parse(const char *text, size_t len, command_fate &fate, char *why, size_t why_size)
{
    const char *end = text + len;
    fate = command_fate{};
    const char *colon2 = last_char(text, end, ':');
    const char *colon = colon2 ? last_char(text, colon2, ':') : nullptr;
    if (!colon || colon == text) {
        snprintf(why, why_size, "'%.*s' is not COMMAND:N:FATE", static_cast<int>(len), text);
        return false;
    }
    const size_t command_len = static_cast<size_t>(colon - text);
    // The command may fill all but the last byte of its buffer, which stays zero from the clearing
    // above and ends the string.
    if (command_len >= FATE_COMMAND_MAX || memchr(text, '\n', command_len)) {
        snprintf(why, why_size, "the command is longer than %zu bytes or spans lines", FATE_COMMAND_MAX - 1);
        return false;
    }
    memcpy(fate.command, text, command_len);
    long long v;
    if (colon2 - colon == 2 && colon[1] == '*') {
        fate.ordinal = 0;
    } else if (parse_number(colon + 1, colon2, v) && v >= 1 && v <= 0xFFFFFFFFll) {
        fate.ordinal = static_cast<uint32_t>(v);
    } else {
        snprintf(why, why_size, "run '%.*s' is not * or a number from 1 to 4294967295",
                 static_cast<int>(colon2 - colon - 1), colon + 1);
        return false;
    }
    const char *name = colon2 + 1;
    const size_t name_len = static_cast<size_t>(end - name);
    // Only "-1" alone or followed by a slash is taken here. "-1/" has an empty errno name and is
    // refused, while "-12" falls through to the signal lookup and fails there.
    if (name_len >= 2 && name[0] == '-' && name[1] == '1' && (name_len == 2 || name[2] == '/')) {
        fate.kind = FATE_SYSTEM_FAILS;
        fate.value = name_len == 2 ? EAGAIN : errno_from_name(name + 3, name_len - 3);
        if (!fate.value) {
            snprintf(why, why_size, "unknown errno name '%.*s'", static_cast<int>(name_len - 3), name + 3);
            return false;
        }
        return true;
    }
    // A leading digit settles it as an exit status, so "9" means status 9 and not SIGKILL; signals
    // are accepted by name only.
    if (name_len && name[0] >= '0' && name[0] <= '9') {
        if (!parse_number(name, end, v) || v < 0 || v > 255) {
            snprintf(why, why_size, "exit status '%.*s' is not a number from 0 to 255", static_cast<int>(name_len), name);
            return false;
        }
        fate.kind = FATE_STATUS;
        fate.value = static_cast<int>(v);
        return true;
    }
    fate.kind = FATE_KILLED;
    fate.value = signal_from_name(name, name_len);
    if (!fate.value) {
        snprintf(why, why_size, "'%.*s' is not a signal name, an exit status or -1[/ERRNO]", static_cast<int>(name_len),
                 name);
        return false;
    }
    return true;
}

// Each kind has its own ending, which is how the parser tells them apart on the way back: a
// letter, a digit or "-1/".
void command_fate_format(const command_fate &fate, char *out, size_t size)
{
    char ordinal[16] = "*";
    if (fate.ordinal)
        snprintf(ordinal, sizeof ordinal, "%u", fate.ordinal);
    switch (fate.kind) {
    case FATE_KILLED:
        snprintf(out, size, "%s:%s:%s", fate.command, ordinal, sigabbrev_np(fate.value));
        break;
    case FATE_STATUS:
        snprintf(out, size, "%s:%s:%d", fate.command, ordinal, fate.value);
        break;
    case FATE_SYSTEM_FAILS:
        snprintf(out, size, "%s:%s:-1/%s", fate.command, ordinal, errno_name(fate.value));
        break;
    }
}

void command_fate_describe(const command_fate &fate, char *out, size_t size)
{
    switch (fate.kind) {
    case FATE_KILLED:
        snprintf(out, size, "killed SIG%s", sigabbrev_np(fate.value));
        break;
    case FATE_STATUS:
        snprintf(out, size, "status %d", fate.value);
        break;
    case FATE_SYSTEM_FAILS:
        snprintf(out, size, "-1 %s", errno_name(fate.value));
        break;
    }
}

bool command_fate_completes(const command_fate &fate)
{
    // 128 + N: the shell's report of a command that signal N ended.
    const bool shell_saw_a_kill = fate.value > 128 && fate.value <= 128 + 64;
    return fate.kind == FATE_STATUS && fate.value != 126 && fate.value != 127 && !shell_saw_a_kill;
}

int command_fate_status(const command_fate &fate)
{
    switch (fate.kind) {
    case FATE_KILLED:
        return fate.value; // a wait status: terminated by the signal, no core
    case FATE_STATUS:
        // A wait status holds the exit code in its second byte: status 3 becomes 0x300, from which
        // WEXITSTATUS gives 3.
        return fate.value << 8;
    case FATE_SYSTEM_FAILS:
        break;
    }
    return -1;
}

const char *errno_name(int error)
{
    // Shared by all calls: the text for an errno without a name holds only until the next such
    // call, so copy it before asking for another.
    static char number[16];
    const char *name = strerrorname_np(error);
    if (name)
        return name;
    snprintf(number, sizeof number, "%d", error);
    return number;
}

int errno_from_name(const char *text, size_t len)
{
    if (len == 0 || len > 20)
        return 0;
    long long v;
    // Reads back the numbers errno_name writes for unnamed values. Zero is refused, since 0 is
    // also the answer for failure.
    if (text[0] >= '0' && text[0] <= '9')
        return parse_number(text, text + len, v) && v > 0 && v < 4096 ? static_cast<int>(v) : 0;
    // Searching through strerrorname_np keeps this the inverse of errno_name, with no second table
    // to maintain.
    for (int e = 1; e < 4096; ++e) {
        const char *name = strerrorname_np(e);
        if (name && equals(text, len, name))
            return e;
    }
    return 0;
}

} // namespace mcusim

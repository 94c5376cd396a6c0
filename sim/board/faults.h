// SPDX-License-Identifier: MIT
// The rules of fault injection, which make chosen bus operations fail, as
// the launcher checks them and the library reads them back; the bus
// applies them (bus.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

constexpr size_t FAULT_KIND_MAX = 12;

// "KIND[/SEL]:N[:ERRNO][:late]": the Nth operation of KIND (whose selector
// is SEL) fails with ERRNO, or is answered too late.
struct fault_rule {
    char kind[FAULT_KIND_MAX];
    bool selected;    // only operations whose selector matches count
    uint8_t selector;
    uint32_t ordinal; // 1-based; 0 = every matching operation
    int error;
    bool late;        // the answer comes after the bus gave up: ETIMEDOUT on the device
};

// Parses one rule; on failure returns false with the reason in `why`.
bool fault_rule_parse(const char *text, size_t len, fault_rule &rule, char *why, size_t why_size);
// The rule in the form the parser reads back (selectors in hex, errno by name).
void fault_rule_format(const fault_rule &rule, char *out, size_t size);
// Whether KIND names an operation of the bus or of one of the models.
bool fault_kind_known(const char *kind, size_t len);

// The longest command line a fate rule names (the tool's own are under 60).
constexpr size_t FATE_COMMAND_MAX = 256;

// "COMMAND:N:FATE": the Nth run (or * every run) of the command line
// COMMAND given to system() ends as FATE instead of running: a signal name
// (killed by it: HUP, TERM, KILL...), an exit status 0-255 (126 and 127: the
// shell could not run it), or -1[/ERRNO] (system() itself fails, with
// ERRNO, by default EAGAIN as when no process can be started). COMMAND is
// the whole text, colons and all: the fields are read from the right.
enum fate_kind : uint8_t { FATE_KILLED, FATE_STATUS, FATE_SYSTEM_FAILS };
struct command_fate {
    char command[FATE_COMMAND_MAX];
    uint32_t ordinal; // 1-based; 0 = every run
    fate_kind kind;
    int value;        // the signal, the exit status or the errno
};

// Parses one rule; on failure returns false with the reason in `why`.
bool command_fate_parse(const char *text, size_t len, command_fate &fate, char *why, size_t why_size);
// The rule in the form the parser reads back (signals and errno by name).
void command_fate_format(const command_fate &fate, char *out, size_t size);
// How the command ended, as the transcript's "fate" event says it:
// "killed SIGHUP", "status 127", "-1 EAGAIN".
void command_fate_describe(const command_fate &fate, char *out, size_t size);
// Whether the command ran to its end under this fate (a line it drives then
// changes): any exit status but 126, 127 and 129 to 192 (128 + N, a shell's
// report of a command that signal N ended).
bool command_fate_completes(const command_fate &fate);
// What system() returns under this fate (-1 for FATE_SYSTEM_FAILS, with
// errno then set to the fate's value by the caller).
int command_fate_status(const command_fate &fate);

// Symbolic name of an errno value ("EIO"); a number if it has none.
const char *errno_name(int error);
// Parses "EIO" or "5"; 0 if it is neither.
int errno_from_name(const char *text, size_t len);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// The board's settings, as the launcher hands them over in MCUSIM_*
// environment variables (see sim_names.h). Read once, on first use, into
// plain data: the library may run before the program's constructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits.h>

#include "board_state.h"
#include "faults.h"

namespace mcusim {

constexpr unsigned MAX_MCUS = 8;
constexpr unsigned MAX_CLOCK_BACKS = 16;
constexpr unsigned MAX_SWAPS = 8;
constexpr unsigned MAX_SIGNALS = 8;

struct sim_settings {
    char state[PATH_MAX];
    char transcript[PATH_MAX];
    char wire[PATH_MAX];
    char trace[PATH_MAX];
    bool has_build_info;
    char build_info[PATH_MAX];
    bool no_bus;
    bool mcus_given; // else every model answers
    uint8_t mcus[MAX_MCUS];
    unsigned mcu_count;
    fault_rule faults[MAX_FAULTS];
    unsigned fault_count;
    int64_t clock_start;
    struct { int64_t seconds; uint64_t after_wait; } clock_backs[MAX_CLOCK_BACKS];
    unsigned clock_back_count;
    // After a wait, `path` is replaced by `replacement` (or removed when it is empty).
    struct { uint64_t after_wait; char path[PATH_MAX]; char replacement[PATH_MAX]; } swaps[MAX_SWAPS];
    unsigned swap_count;
    struct { uint64_t after_wait; int signal; } signals[MAX_SIGNALS];
    unsigned signal_count;
    bool real_time;
    bool shell;
    char standins[PATH_MAX];
};

const sim_settings &settings();
// The shared board: the launcher's state file, or a private one.
board_header &board();

// Parses a whole number that fills [text, end); base prefixes allowed.
bool parse_number(const char *text, const char *end, long long &out);
// Calls item(begin, end) for each comma-separated item of the variable;
// an item it turns down is reported in the transcript and skipped.
bool for_each_item(const char *name, bool (*item)(const char *begin, const char *end));

} // namespace mcusim

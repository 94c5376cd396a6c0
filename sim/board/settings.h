// SPDX-License-Identifier: MIT
// The board's settings, as the launcher hands them over in MCUSIM_*
// environment variables: those of the settings' table (settings_table.h,
// each row's variable) and the board's own files and folders (sim_names.h).
// Read once, on first use, into plain data: the library may run before the
// program's constructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits.h>

#include "faults.h"
#include "state.h"
#include "transcript.h"

namespace mcusim {

constexpr unsigned MAX_MCUS = 8;
constexpr unsigned MAX_CLOCK_BACKS = 16;
constexpr unsigned MAX_SWAPS = 8;
constexpr unsigned MAX_SIGNALS = 8;
constexpr unsigned MAX_COMMAND_FATES = 8;

// A point of the run where a signal or a power cut strikes: after the Nth
// wait, before the Nth bus transfer, after the Nth control-line command.
enum point_kind : uint8_t { POINT_WAIT, POINT_TRANSFER, POINT_LINE };
struct run_point {
    point_kind kind;
    uint64_t n; // from 1
};
// "N" (of `plain`), "wait:N", "transfer:N" or "line:N".
bool parse_point(const char *text, const char *end, point_kind plain, run_point &out);
// The form parse_point reads, with the kind spelt out: "transfer:25".
void format_point(const run_point &point, char *out, size_t size);

struct sim_settings {
    char state[PATH_MAX];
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
    // From a wait on, `path` is the board's copy of `replacement` (or gone when it is empty).
    struct { uint64_t after_wait; char path[PATH_MAX]; char replacement[PATH_MAX]; } swaps[MAX_SWAPS];
    char board_dir[PATH_MAX]; // the board's own folder, which holds the copies
    unsigned swap_count;
    struct { run_point at; int signal; } signals[MAX_SIGNALS];
    unsigned signal_count;
    // How chosen runs of a command end (faults.h). Their runs are counted in
    // the board's fault_seen, in the slots after the fault rules'.
    command_fate fates[MAX_COMMAND_FATES];
    unsigned fate_count;
    bool has_power_cut;
    run_point power_cut;
    bool real_time;
    bool shell;
    char shell_path[PATH_MAX]; // empty: the C library's system(), with /bin/sh
    bool in_boot_loader; // the board starts with mcu-download held and the MCUs in their boot loader
    char standins[PATH_MAX];
};

const sim_settings &settings();
// The shared board: the launcher's state file, or a private one.
board_header &board();

// The board's time as the trace log stamps it: virtual unless the board
// runs in real time.
trace_stamp trace_now();
// Calls item(begin, end) for each item of the variable `name`'s `value`,
// separated by `separator`; an item it turns down is reported in the
// transcript and skipped.
void for_each_item(const char *name, const char *value, bool (*item)(const char *begin, const char *end),
                   char separator = ',');

} // namespace mcusim

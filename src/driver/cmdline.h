// SPDX-License-Identifier: MIT
// The command line: [--test|-t] IMAGE [ignored...], a test option among
// the ignored arguments giving the usage text.
#pragma once

struct mcu_cmdline {
    enum outcome_kind { RUN, USAGE, UNKNOWN_ARGUMENT } outcome;
    bool test_mode;
    const char *image;       // with RUN
    const char *unknown_arg; // with UNKNOWN_ARGUMENT
};

mcu_cmdline mcu_parse_cmdline(int argc, char *const *argv);

// Prints the usage text on stderr and ends the process with status 1.
[[noreturn]] void usage(const char *name);

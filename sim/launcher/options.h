// SPDX-License-Identifier: MIT
// The launcher's command line, checked and in the form the board needs. One
// table of options (options.cpp) drives both the parsing and --help; the man
// page's OPTIONS are held to --help by ctest -L packaging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"

#include "board/mcu_model.h"
#include "board/setting.h"

struct mcusim_options {
    // The board's settings (board/settings_table.h), in the order given,
    // each in its variable's form; a model's as given, turned into its
    // variable's form once the image is known (some depend on it).
    std::vector<std::pair<const mcusim::board_setting *, std::string>> settings;
    // The settings that the launcher makes itself.
    std::optional<std::string> build_info; // the file's bytes; none: no file
    std::string build_info_file;           // --build-info FILE, which they were read from
    std::vector<unsigned> absent;
    std::vector<std::string> swaps;        // N:PATH:REPLACEMENT, paths absolute
    std::vector<std::optional<std::string>> swap_copies; // each replacement's bytes, for the board's copy
    std::string state;                     // --state FILE: the board kept across runs
    std::vector<std::string> shell_missing;
    std::string dump_flash;                // the MCU's flash written to this file
    std::string transcript;
    std::string wire;
    std::string vcd;                       // logic trace (sim/trace)
    std::string timeline;                  // SVG picture of the flash
    std::string compare;                   // a capture to hold the run against
    std::string report;
    std::string image;
    double timeout = 120;                  // real seconds; 0: none
    std::vector<std::string> runner;       // words of the runner command; none: run directly
    std::string preload;                   // library to preload; empty: the launcher's own
    bool help = false;
    bool version = false;                  // print the simulator's version
    bool print_mcu_settings = false;       // print the MCUs' settings and run nothing
    // PROGRAM ARGS...; may be empty with print_mcu_settings, and with state
    // (the kept board is shown, and nothing run)
    std::vector<std::string> program;

    // The values given for the option `name` (a board setting's row), in
    // their variable's form; whether it was given.
    std::vector<std::string> values_of(const char *name) const;
    bool given(const char *name) const { return !values_of(name).empty(); }
};

// The --help text: every row of the table, the MCU models' own among them.
std::string mcusim_usage();

// Throws usage_error with a message for the user.
mcusim_options parse_options(int argc, char **argv);

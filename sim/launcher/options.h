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

struct mcusim_options {
    std::optional<std::string> build_info; // the file's bytes; none: no file
    bool no_bus = false;
    bool in_boot_loader = false;           // mcu-download held, the MCUs in their boot loader
    std::vector<unsigned> absent;
    std::vector<std::string> faults;       // as fault_rule_format writes them
    // Options of the MCU models, as given; turned into settings once the
    // image is known (some depend on it).
    std::vector<std::pair<const mcusim::model_option *, std::string>> model_values;
    std::optional<long long> clock_start;
    std::vector<std::string> clock_backs;  // S@N
    std::vector<std::string> swaps;        // N:PATH:REPLACEMENT, paths absolute
    std::vector<std::optional<std::string>> swap_copies; // each replacement's bytes, for the board's copy
    std::vector<std::string> signals;      // SIG@KIND:N, SIG by number
    std::string power_cut;                 // KIND:N; empty: none
    std::vector<std::string> command_fates; // as command_fate_format writes them
    std::string state;                     // --state FILE: the board kept across runs
    std::string dump_flash;                // the MCU's flash written to this file
    bool real_time = false;
    bool shell = false;
    std::string shell_path; // --shell=PATH; empty: /bin/sh through system()
    bool shell_echo = false;
    std::vector<std::string> shell_missing;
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
};

// The --help text: every row of the table, the MCU models' own among them.
std::string mcusim_usage();

// Throws usage_error with a message for the user.
mcusim_options parse_options(int argc, char **argv);

// SPDX-License-Identifier: MIT
// The board as the program's processes find it: a private folder with the
// board's state file (and its copies of files), and the MCUSIM_* settings
// that hand the rest to the preload library, in the program's environment.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "judged_image.h"
#include "options.h"

// NAME=VALUE settings, in order.
using settings_list = std::vector<std::pair<std::string, std::string>>;

// The MCUs' settings: what the board's library reads here, and what the
// virtual device's responder takes (--print-mcu-settings). Throws
// usage_error when a model's option does not suit the image.
settings_list mcu_settings(const mcusim_options &o, const judged_image &image);

// The board's folder under $TMPDIR, removed with everything in it.
class board_files {
public:
    board_files();
    ~board_files();
    board_files(const board_files &) = delete;
    board_files &operator=(const board_files &) = delete;
    const std::filesystem::path &dir() const { return dir_; }
    std::filesystem::path state() const { return dir_ / "board"; }
    std::filesystem::path trace_log() const { return dir_ / "trace"; }

private:
    std::filesystem::path dir_;
};

// The logs the program's processes append to (--transcript, --wire); empty: none.
struct run_logs {
    std::string transcript;
    std::string wire;
};

// Creates the logs empty before the run, by absolute path, so that a program
// that changes directory still finds them. Opening one can wait (a FIFO
// without a reader). Throws usage_error.
run_logs open_logs(const mcusim_options &o);

// Sets the board up in `files` (a fresh board, or the one --state kept, and
// the trace log when a trace output is asked for) and returns every setting
// of the run. `standins`: the folder of the built ones.
settings_list board_settings(const mcusim_options &o, const board_files &files, const settings_list &mcus,
                             const std::filesystem::path &standins, const run_logs &logs);

// The state as the program left it; empty when it is damaged.
std::string read_state(const board_files &files);

// The program's environment: the launcher's own, less the settings of an
// outer run, with the library preloaded and `settings` added.
std::vector<std::string> child_environment(const settings_list &settings, const std::filesystem::path &library,
                                           bool runner);
// RUNNER... -E LD_PRELOAD=LIB PROGRAM ARGS, or the program itself.
std::vector<std::string> command_line(const mcusim_options &o, const std::filesystem::path &library);

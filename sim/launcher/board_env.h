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
#include "keeper.h"
#include "kept_board.h"
#include "options.h"

#include "board/state.h"

// NAME=VALUE settings, in order.
using settings_list = std::vector<std::pair<std::string, std::string>>;

// The MCUs' settings: what the board's library reads here, and what the
// virtual device's responder takes (--print-mcu-settings). Throws
// usage_error when a model's option does not suit the image.
settings_list mcu_settings(const mcusim_options &o, const judged_image &image);

// The board's folder under $TMPDIR, which the keeper makes and removes
// with everything in it, however the launcher ends.
class board_files {
public:
    const std::filesystem::path &dir() const { return keeper_.dir(); }
    std::filesystem::path state() const { return dir() / "board"; }
    std::filesystem::path trace_log() const { return dir() / "trace"; }
    int keeper_channel() const { return keeper_.channel(); }
    pid_t keeper_pid() const { return keeper_.pid(); }
    void program_ended() { keeper_.program_ended(); }
    void watch_board(const std::string &path) { keeper_.watch_board(path); }

private:
    keeper keeper_;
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

// The model of the board's family as the build information names it (the
// tool's reading: the first 1,023 bytes, up to a zero byte); null: none.
const mcusim::mcu_model *named_family(const mcusim_options &o);
// The family a board is of: the one this run names, else the one the kept
// board was first run as; null when neither names one. Throws usage_error
// when the two differ.
const mcusim::mcu_model *board_family(const mcusim_options &o, const mcusim::board_header &kept,
                                      const std::string &file);

// Sets the board up (a fresh one in `files`, or `kept`, and the trace log
// when a trace output is asked for) and returns every setting of the run.
// `standins`: the folder of the built ones.
settings_list board_settings(const mcusim_options &o, const board_files &files, kept_board *kept,
                             const settings_list &mcus, const std::filesystem::path &standins, const run_logs &logs,
                             const std::string &trace_log);

// The state as the program left it; empty when it is damaged.
std::string read_state(const board_files &files, const kept_board *kept);

// The program's environment: the launcher's own, less the settings of an
// outer run, with the library preloaded and `settings` added.
std::vector<std::string> child_environment(const settings_list &settings, const std::filesystem::path &library,
                                           bool runner);
// RUNNER... -E LD_PRELOAD=LIB PROGRAM ARGS, or the program itself.
std::vector<std::string> command_line(const mcusim_options &o, const std::filesystem::path &library);

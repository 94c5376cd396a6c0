// SPDX-License-Identifier: MIT
// The launcher's report: how the program ended, a "flash ..." line for each
// MCU model of the table (the board's verdict), then the control lines.
#pragma once

#include <string>

#include "child.h"

#include "board/mcu_model.h"
#include "board/state.h"
#include "board/verdict.h"

struct mcusim_options;

// The run's verdict: how it ended, and each MCU's on its flash. After a
// power cut, a flash that lacks the image also says what is written.
mcusim::run_verdict run_judge(const outcome &result, const mcusim::board_header &board,
                              const mcusim::launch_image &image);
// The whole report of a run, from its verdict: its ending, the flash
// lines, the lines; a --power-cut or --signal point the run never reached
// gets a line of its own.
std::string run_report(const mcusim::run_verdict &verdict, const mcusim::board_header &board,
                       const mcusim_options &o);
// A kept board's lines, shown without a run: the flash lines (a flash
// that lacks the image saying what is written) and the lines.
std::string kept_report(const mcusim::board_header &board, const mcusim::launch_image &image);

// Where the report goes: --report FILE, created before the run (so that a
// run is never wasted on a report that cannot be written), or stderr.
class report_output {
public:
    explicit report_output(const std::string &path); // throws usage_error
    ~report_output();
    report_output(const report_output &) = delete;
    report_output &operator=(const report_output &) = delete;
    void write(const std::string &text); // throws setup_error

private:
    std::string path_;
    int fd_ = -1;
};

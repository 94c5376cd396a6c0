// SPDX-License-Identifier: MIT
// The launcher's trace outputs: --vcd (and its PulseView session),
// --timeline and --compare, all drawn from the trace log after the run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "options.h"

#include "board/verdict.h"
#include "trace/capture_input.h"

bool trace_wanted(const mcusim_options &o);

// What the traces need from before the run: the capture's messages.
struct trace_inputs {
    std::vector<mcutrace::seen_message> capture;
};
// Before the board exists, so that nothing here holds the board or waits
// with signals held: creates the outputs (regular files only) and reads
// the capture, which sigrok-cli decodes within --timeout. Throws
// usage_error, or bad_input for a capture that is not one.
trace_inputs trace_prepare(const mcusim_options &o);
// Starts the trace log at `log`; returns its path for MCUSIM_TRACE.
std::string trace_start(const mcusim_options &o, const std::filesystem::path &log);
// Writes the outputs (the timeline shows the run's verdict, with its report
// as the banner's tooltip, and the image's size gives its flash map);
// returns the comparison's status (0 or 1), or -1 without --compare.
// Throws std::runtime_error when an output fails.
int trace_finish(const mcusim_options &o, const trace_inputs &inputs, const std::filesystem::path &log,
                 const mcusim::run_verdict &verdict, const std::string &report, size_t image_size);

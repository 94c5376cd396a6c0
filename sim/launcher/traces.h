// SPDX-License-Identifier: MIT
// The launcher's trace outputs: --vcd (and its PulseView session),
// --timeline and --compare, all drawn from the trace log after the run.
#pragma once

#include <filesystem>
#include <string>

#include "options.h"

bool trace_wanted(const mcusim_options &o);
// Checks the outputs and the capture before the run (usage_error), and
// starts the trace log at `log`; returns its path for MCUSIM_TRACE.
std::string trace_start(const mcusim_options &o, const std::filesystem::path &log);
// Writes the outputs (the timeline shows the report's verdict, and the
// image's size gives its flash map); returns the comparison's status (0 or
// 1), or -1 without --compare. Throws std::runtime_error when an output fails.
int trace_finish(const mcusim_options &o, const std::filesystem::path &log, const std::string &report,
                 size_t image_size);

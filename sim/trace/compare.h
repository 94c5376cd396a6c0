// SPDX-License-Identifier: MIT
// The run's bus held against a capture, message by message: the first
// difference (the master's side, or the MCU's answer: a read value, a NAK),
// or a summary when every message agrees.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "capture_input.h"
#include "trace_log.h"

namespace mcutrace {

// Prints the verdict on `out` (one line) and returns 0 (agree) or 1.
// `capture`: the capture's name, `seen`: its messages (capture_read).
int capture_compare(const trace &expected, const std::string &capture, const std::vector<seen_message> &seen,
                    FILE *out);

} // namespace mcutrace

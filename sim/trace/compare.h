// SPDX-License-Identifier: MIT
// The run's bus held against a capture, message by message: the first
// difference (the master's side, or the MCU's answer: a read value, a NAK),
// or a summary when every message agrees.
#pragma once

#include <string>

#include "trace_log.h"

namespace mcutrace {

// Prints the verdict on `out` (one line) and returns 0 (agree) or 1.
int capture_compare(const trace &expected, const std::string &capture, FILE *out);

} // namespace mcutrace

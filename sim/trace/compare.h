// SPDX-License-Identifier: MIT
// The run's bus held against a capture, message by message: the first
// difference (the master's side, or the MCU's answer: a read value, a NAK),
// or a summary when every message agrees. The board's verdict is said first
// and the capture's after it, each named, so that a capture that differs
// never reads as the board's "holds image".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "capture_input.h"
#include "trace_log.h"

#include "board/verdict.h"

namespace mcutrace {

// Prints the two verdicts on `out`, a line each, and returns 0 (agree) or 1:
//   mcusim: the simulated board: flash 0x51 holds image (8192 bytes)
//   mcusim: the capture flash.trace:5678 differs at message 4561 (1.234567 s
//   in the capture), page 70, window byte 0x1b: expected w@0x51 1b 3c, seen ...
// `capture`: the capture's name, `seen`: its messages (capture_read);
// `verdict` and `image_size` as the timeline takes them.
int capture_compare(const trace &expected, const std::string &capture, const std::vector<seen_message> &seen,
                    const mcusim::run_verdict &verdict, size_t image_size, FILE *out);

} // namespace mcutrace

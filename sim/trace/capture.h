// SPDX-License-Identifier: MIT
// A capture from a real board, as the messages seen on its bus: a logic
// analyser's (a VCD, or a sigrok session saved by PulseView or sigrok-cli,
// with channels named SCL and SDA), decoded by sigrok-cli's own i2c
// decoder; or the kernel's i2c trace events of bus 0 (kernel_trace.h).
// Which one it is, its content says. Each is read within the bounds of
// capture_input.h and checked by its reader before sigrok-cli sees it;
// sigrok-cli runs with a time and an output bound and dies with the
// launcher. Throws capture_error with the reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture_input.h"

namespace mcutrace {

// `timeout_s`: how long sigrok-cli may take (0: no bound).
std::vector<seen_message> capture_read(const std::string &path, double timeout_s);

// The messages in the annotations of sigrok-cli's i2c decoder, as
// `sigrok-cli -A i2c=addr-data --protocol-decoder-samplenum` prints them
// ("1000030-1000100 i2c-1: Address write: 51"), at `rate` samples a second.
std::vector<seen_message> sigrok_messages(std::string_view annotations, double rate, const std::string &name);

} // namespace mcutrace

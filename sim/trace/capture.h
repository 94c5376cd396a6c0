// SPDX-License-Identifier: MIT
// A capture from a real board, as the messages seen on its bus: a logic
// analyser's (a VCD, or a sigrok session saved by PulseView or sigrok-cli,
// with channels named SCL and SDA), decoded by sigrok-cli's own i2c
// decoder; or the kernel's i2c trace events of bus 0 (the text of
// /sys/kernel/tracing/trace). Throws std::runtime_error with the reason
// when it cannot be read or decodes to nothing.
#pragma once

#include <string>
#include <vector>

#include "bus_wave.h"

namespace mcutrace {

struct seen_message {
    wire_message msg;
    double t_s; // in the capture's own time
};

std::vector<seen_message> capture_read(const std::string &path);

} // namespace mcutrace

// SPDX-License-Identifier: MIT
// A trace as a Value Change Dump: SCL and SDA, then the control lines, as
// 1-bit wires on a 1 us time scale, value changes only. A line never driven
// is 'x' until it is. Throws std::runtime_error when FILE cannot be written.
#pragma once

#include <cstdint>
#include <string>

#include "trace_log.h"

namespace mcutrace {

void vcd_write(const trace &tr, const std::string &path);

// The PulseView session setup beside a VCD (FILE.vcd: FILE.pvs): the i2c
// decoder on SCL and SDA with the mcuflash decoder stacked on it (skipped
// by a PulseView that does not have it), and the view on the first page or
// block the MCU took, for `pulseview -I vcd -i FILE.vcd -s FILE.pvs`.
// Returns its path.
std::string pvs_write(const trace &tr, const std::string &vcd_path);
// Where pvs_write puts the session for `vcd_path`.
std::string pvs_path(const std::string &vcd_path);

// The trace log at `log` drawn into `vcd` (and its session), for a caller built without
// exceptions (the virtual device's responder): false with the reason in `why`.
bool vcd_from_log(const char *log, const char *vcd, char *why, size_t size) noexcept;

} // namespace mcutrace

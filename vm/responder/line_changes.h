// SPDX-License-Identifier: MIT
// The control lines as the kernel holds them: the i2c-forward module's GPIO
// chip reports each change of a line's level as a record among the batches
// (vm/module/i2c_forward.h), and the MCU models follow it there, in order
// with the transfers, as on the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the record read from the device is a line change.
bool line_record(const uint8_t *record, size_t size);
// Applies a line record to the MCU models, the wire log and the trace log;
// false (and a complaint on stderr) when it is not a sound one.
bool line_change_apply(const uint8_t *record, size_t size);

// SPDX-License-Identifier: MIT
// The waits the boot loaders need. A signal that the run outlives (a
// hang-up, a reader gone) must not cut one short.
#pragma once

#include <cstdint>

void mcu_wait_us(uint64_t microseconds);

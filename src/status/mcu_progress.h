// SPDX-License-Identifier: MIT
// Progress fan-out: console, system log, ubus event and LED script.
#pragma once

#include <cstddef>

void mcu_report_progress(size_t percent);

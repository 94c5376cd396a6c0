// SPDX-License-Identifier: MIT
// Which board family this device is, from its build-information file.
#pragma once

#include <cstddef>

constexpr size_t MCU_BUILD_INFO_BUFFER = 1024; // one byte stays zero after the read

// The family named by the first board text found in `text`, or BOARD_UNKNOWN.
int mcu_board_from_text(const char *text);
// Sets board_family or ends the process.
void mcu_detect_board();

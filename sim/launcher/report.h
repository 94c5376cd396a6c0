// SPDX-License-Identifier: MIT
// What the board ended up with, in the report's wording: a "flash ..." line
// for each MCU model of the table, then the control lines.
#pragma once

#include <string>

#include "board/mcu_model.h"
#include "board/state.h"

std::string board_report(const mcusim::board_header &board, const mcusim::launch_image &image);

// SPDX-License-Identifier: MIT
// The board kept across runs (--state FILE): a versioned header, then the
// board's state as the models lay it out. A file of another version or
// layout is refused, never half read.
#pragma once

#include <string>

// Checks that FILE can be written, and when it holds a board, puts that
// board's device (flash, MCU state, lines) into `board` (a fresh state of
// board_state_size() bytes) for a new run. A missing or empty FILE leaves
// `board` as it is. Throws usage_error.
void saved_board_load(const std::string &file, std::string &board);
// Writes `board` to FILE whole, through a temporary file renamed over it.
// Throws std::runtime_error.
void saved_board_store(const std::string &file, const std::string &board);

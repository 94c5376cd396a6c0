// What the board ended up with, in the report's wording.
#pragma once

#include "board_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using image_bytes = std::optional<std::vector<uint8_t>>;

// "flash 0x51 ...", for the register-page and the framed boot loader.
std::string page_loader_report(const mcusim::board_state &board, const image_bytes &image);
std::string framed_loader_report(const mcusim::board_state &board, const image_bytes &image);
// "lines mcu-download=X mcu-watchdog=X mcu-reset=X"
std::string lines_report(const mcusim::board_state &board);

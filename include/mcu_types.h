// SPDX-License-Identifier: MIT
// Types and helpers shared by both board families.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum board_family_value : int {
    BOARD_UNKNOWN = 0,
    BOARD_QE = 1, // register-page boot loader
    BOARD_XO = 2, // framed boot loader
};

// Set once by board detection, read by the bus layer and the update run.
extern int board_family;

// Sum of the block modulo 256; the boot loaders treat 0xFF as 0x00.
constexpr uint8_t mcu_checksum(std::span<const uint8_t> block)
{
    unsigned sum = 0;
    for (uint8_t byte : block)
        sum += byte;
    sum &= 0xFF;
    return sum == 0xFF ? 0x00 : static_cast<uint8_t>(sum);
}

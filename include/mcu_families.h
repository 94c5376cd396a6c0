// SPDX-License-Identifier: MIT
// The board families, one row each: the build-information texts that select
// a family, its MCU's bus address and its update sequence. The rows live in
// src/driver/board_families.cpp; detection, the bus and the run read them.
#pragma once

#include <cstdint>
#include <span>

struct mcu_family {
    int family;                 // a BOARD_ value
    const char *board_texts[2]; // searched in table order; an unused entry is null
    uint8_t address;            // 7-bit bus address of the family's MCU
    // The whole update: ends the process on a fatal condition, and otherwise
    // returns whether the MCU took the whole image and every control-line
    // command completed.
    bool (*run)(const char *image, bool test_mode);
};

// Every family, in the order their texts are searched.
std::span<const mcu_family> mcu_families();
// The row of `family`, or null for BOARD_UNKNOWN.
const mcu_family *mcu_family_of(int family);

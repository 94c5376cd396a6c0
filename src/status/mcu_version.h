// SPDX-License-Identifier: MIT
// Probe of the framed boot loader's version register.
#pragma once

#include <cstdint>

constexpr uint8_t CMD_VERSION = 0x01; // version register

// Readings outside this range are the boot loader's "no version" answers.
constexpr bool mcu_version_valid(int reading)
{
    return reading >= 2 && reading <= 254;
}

// Prints the version, retrying an invalid reading up to `attempts` times in
// all; returns the last reading.
int mcu_version_check(const char *label, int attempts, bool test_mode);

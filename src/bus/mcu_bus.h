// SPDX-License-Identifier: MIT
// Access to the MCU on I2C bus 0.
// mcu_bus_open ends the process on failure, and also, in a real run, when
// another process holds the bus's lock. mcu_reg_get returns the byte read
// (0..255) or a negative result; mcu_reg_set returns false on failure. Both
// print their own diagnostic and leave errno as the failed transfer set it.
// In test mode nothing reaches the bus: a trace line is printed instead.
#pragma once

#include <cstdint>

constexpr int MCU_I2C_BUS = 0;

// Descriptor of the open bus device, bound to the MCU; -1 until opened.
extern int i2c_fd;

void mcu_bus_open(bool test_mode);
[[nodiscard]] int mcu_reg_get(const char *label, uint8_t reg, bool test_mode);
[[nodiscard]] bool mcu_reg_set(const char *label, uint8_t reg, uint8_t value, bool test_mode);

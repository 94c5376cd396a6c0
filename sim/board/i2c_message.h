// SPDX-License-Identifier: MIT
// One I2C message as the wire carries it between a start (or repeated
// start) and the next: the form in which the bus hands transfers to the
// MCUs and the logs record them.
#pragma once

#include <cstdint>

namespace mcusim {

constexpr uint16_t I2C_MESSAGE_READ = 0x0001; // I2C_M_RD

struct i2c_message {
    uint16_t address;
    uint16_t flags; // I2C_M_* as the kernel passes them
    uint8_t *buf;
    uint16_t len;
};

} // namespace mcusim

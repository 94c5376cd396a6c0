// SPDX-License-Identifier: MIT
// What the responder asks of the bus's devices: one call per transfer batch
// that the kernel's adapter forwarded, in order. The MCU models implement it;
// test_device.cpp is a temporary plain register device until they land.
#pragma once

#include <cstdint>

namespace mcusim {

// One message of a batch as i2c-core built it. Write messages carry their
// bytes in buf; a read message's buf has room for len bytes, which the device
// fills (bytes it leaves alone reach the caller as 0).
struct i2c_message {
    uint16_t address; // 7-bit
    uint16_t flags;   // I2C_M_RD and friends, as the caller set them
    uint8_t *buf;
    uint16_t len;
};

// error: 0, or the errno the whole transfer fails with (ENXIO for an address
// nobody acknowledges, EREMOTEIO for a refused data byte, ...).
// late: the device answers only after the adapter's timeout, so the caller
// sees ETIMEDOUT from the kernel and the answer is dropped.
struct transfer_outcome {
    int error;
    bool late;
};

transfer_outcome bus_transfer(i2c_message *msgs, unsigned count);

// Called once when the responder is told to stop (SIGTERM), before it lets go
// of the device: the place to write a report.
void responder_finish();

} // namespace mcusim

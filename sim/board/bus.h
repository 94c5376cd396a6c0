// SPDX-License-Identifier: MIT
// Bus 0, which hands the MCUs I2C messages as the wire carries them: an
// SMBus read-byte-data is a one-byte write and a one-byte read joined by a
// repeated start, and a write-byte-data is the same two bytes as a plain
// two-byte write. The board's fault rules strike here.
#pragma once

#include "i2c_message.h"
#include "mcu_model.h"

namespace mcusim {

struct transfer_outcome {
    int error; // 0 or an errno
    bool late; // the answer comes only after the bus has given up waiting
};

// What struck an operation: nothing (error 0), an error, or a late answer.
struct fault_hit {
    int error;
    bool late;
};

// What the board's rules do to this operation. Every rule that matches one
// of the probes counts it.
fault_hit fault_check(const fault_probe *probes, unsigned count);

// One transaction of messages joined by repeated starts. Fault rules are
// checked first (a failed transaction has no effect); then the messages
// take effect in order until an address that nobody acknowledges (ENXIO).
// The wire log gets the transaction and the models' events.
transfer_outcome bus_transfer(i2c_message *msgs, unsigned count);

} // namespace mcusim

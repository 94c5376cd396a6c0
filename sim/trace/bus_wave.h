// SPDX-License-Identifier: MIT
// How a transaction looks on SCL and SDA at 100 kHz: each bit a 10 us cell,
// SCL low for its first half and high for its second, SDA changing 2 us into
// the low half; START and STOP change SDA while SCL is high. Which bytes go
// on the wire follows the result: a refused address is NAKed by nobody
// answering (SDA stays high in its ninth clock) and a STOP follows; any
// other failure is the MCU NAKing the last byte of the first message (its
// address byte when it writes none); a late answer is the MCU holding SCL
// low after its address until the master gives up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "trace_log.h"

namespace mcutrace {

constexpr uint64_t BIT_US = 10;            // 100 kHz
constexpr uint64_t CLOCK_STRETCH_US = 1000; // a late answer, as drawn

enum wire : unsigned { SCL, SDA };

// One message as it goes on the wire: the address byte, then `bytes`; `nak`
// when the MCU refused the last of them (the address byte when there are
// none), which ends the transaction. A read's closing NAK is the master's
// and is not one of these. `stretch`: the MCU held SCL after the address.
struct wire_message {
    bool read = false;
    unsigned address = 0;
    std::vector<uint8_t> bytes;
    bool nak = false;
    bool stretch = false;
};

// What goes on the wire for a transaction, by the rules above.
std::vector<wire_message> on_the_wire(const transaction &tr);
// "w@0x51 00 7f", "r@0x50 03", "w@0x51 NAK": the form captures are compared in.
std::string wire_message_text(const wire_message &m);

// Calls change(t, wire, level) for every level change of the transaction
// starting at t0 (the bus idle, both lines high, before it) and returns the
// time it ends with the bus idle again. Without `change` it only measures.
uint64_t bus_wave(const transaction &tr, uint64_t t0,
                  const std::function<void(uint64_t, wire, bool)> &change = nullptr);

} // namespace mcutrace

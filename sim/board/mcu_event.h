// SPDX-License-Identifier: MIT
// What an MCU makes of a transfer: an event of its model, kept as a value
// until the logs take it. The transcript and the wire log write it in its
// model's words ("mcu 0x51 commit page 3"); the trace log keeps it as a
// record that the traces read back whole, whatever the family.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

enum class mcu_event_kind : uint8_t {
    unit_taken,    // a page committed, a data block written
    unit_refused,  // a page's commit or a frame turned down: `reason` says why
    update_opened, // the update began (a trigger)
    update_closed, // the update ended (a stop, a finish)
};

struct mcu_event {
    uint8_t address;
    mcu_event_kind kind;
    int32_t unit;    // the page or block it is about; -1: none
    uint32_t length; // unit_taken: the bytes taken, where the model counts them
    char reason[112];
};

// The event in the logs' words: "mcu 0x51 commit page 3".
void event_text(const mcu_event &event, char *out, size_t size);
// The trace log's record of it: "event 0x51 taken 3 64", a refusal's
// reason after the numbers.
void event_record(const mcu_event &event, char *out, size_t size);
// Reads a record back; false when [text, text + len) is not one.
bool event_record_read(const char *text, size_t len, mcu_event &out);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// How an MCU's transfers read as the steps of an update, for the views of
// a run drawn after it (sim/trace: the timeline, the logic trace's view):
// each model says what its flash is made of and what each transfer to it
// is, so that the views know no family. Plain data and function pointers,
// like the rest of the socket (mcu_model.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "i2c_message.h"

namespace mcusim {

enum class step_role : uint8_t {
    other,       // not a step of the update
    single,      // a step of its own: a register read, a command
    unit_data,   // sends a unit's bytes: a page's window write, a data frame
    unit_check,  // reads the unit's checksum back: data after it sends the unit again
    unit_commit, // a commit step of the unit's: its number, its checksum, the commit
};

// One transfer, as the model reads it.
struct transfer_step {
    step_role role;
    const char *kind;  // single: the mark's kind ("boot-version", "trigger")
    bool command;      // single: a command (else a register read)
    bool fails_flash;  // single: its failure is the flash's (else the run goes on)
    bool whole_unit;   // unit_data: one transfer is the whole unit (a frame), not part of an attempt
    bool closes;       // unit_commit: the unit's attempt ends with it
    int number;        // the unit it names (a page number, a block number), -1: none
    int value;         // a read's byte, -1: none
    const char *part;  // unit steps: the part of the unit it sends, as a failure names it
    char label[40];    // single: drawn beside it ("version 3 (invalid)")
    char about[64];    // single and whole units: its tooltip ("version read: 3", "block 3: 56 bytes")
    // Where in the update it goes, in the protocol's words, for any role
    // but other: "window byte 0x1b", "checksum read-back", "data frame";
    // the views put the unit's number before it ("page 70, window byte 0x1b").
    char place[40];
    const uint8_t *data; // unit_data: the unit's bytes it carries
    size_t data_len;
};

// The flash as the views draw it, and their words for it.
struct flash_face {
    const char *unit;       // "page", "block"
    const char *unit_step;  // the step that sends a unit: "page", "frame"
    unsigned unit_bytes;
    unsigned unit_limit;    // the most units an image has
    unsigned first_unit;    // the number of the first: 0, 1
    bool last_first;        // the units go last first
    const char *taken;      // a unit the MCU took: "verified and committed"
    const char *taken_word; // the same in a word, for the legend: "verified" (read back), "written"
    const char *taken_step; // said of its step: ", committed"
    const char *unchecked;  // an attempt whose checksum was read back wrong: "checksum read back wrong"
    const char *uncommitted; // an attempt left before its commit: "not committed"
    const char *commands;   // the legend's words for its commands: "stop command"
    // The checksum the unit's bytes make, as the MCU reads it back.
    uint8_t (*checksum)(const uint8_t *data, size_t len);
    // What a transfer to the MCU is; `ok`: it went through (a read's bytes
    // are there). The messages' bytes are only read.
    void (*describe)(const i2c_message *msgs, unsigned count, bool ok, transfer_step &out);
};

} // namespace mcusim

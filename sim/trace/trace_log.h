// SPDX-License-Identifier: MIT
// The trace log that the board writes (MCUSIM_TRACE; sim/board/transcript.h)
// read back, with every event placed on the one time axis that every view
// of it shares: the board's own time (virtual, waits included) plus what
// the simulated board does not spend, the time the bus itself takes at
// 100 kHz and the time of the control-line commands. Throws
// std::runtime_error on a log it cannot read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/mcu_event.h"

namespace mcutrace {

// What one control-line command takes on a device: the shell and the gpio
// command started by system(). The simulated board's commands take no
// virtual time, so the axis gives each one this long, the line changing at
// its end: a reset pulse is this wide. (A real clock has the commands' own
// time already.)
constexpr uint64_t LINE_COMMAND_US = 10000;

struct message {
    bool read = false;
    unsigned address = 0;
    unsigned len = 0;
    std::vector<uint8_t> bytes; // a read's only when it succeeded
};

// One transaction as the wire log writes it: "w2@0x51 00 12 = ok".
struct transaction {
    std::vector<message> msgs;
    std::string result;      // "ok", "late" or the errno's name
    unsigned refused_at = 0; // for ENXIO: the message whose address went unanswered
    bool ok() const { return result == "ok"; }
};

// Parses the part of a wire-log line after "i2c "; false if it is not one.
bool transaction_parse(const std::string &text, transaction &out);

struct event {
    enum kind_t { transfer, line_change, wait, mcu } kind;
    uint64_t t_us = 0;   // on the trace's axis; a line changes at its command's end
    uint64_t end_us = 0; // transfer and wait: their end
    transaction tr;      // transfer
    unsigned line = 0;   // line: its index in mcusim::LINE_NAMES
    char state = 0;      // line: 'w' or 'c'
    mcusim::mcu_event model{}; // mcu: what the model made of the transfer before
};

struct trace {
    bool real_time = false;
    std::vector<event> events; // in time order
    uint64_t end_us = 0;       // the axis ends here (idle after the last event)
    // The axis's time beyond the board's clock (none on a real clock): the
    // transfers' time on the bus, and the control-line commands'.
    uint64_t bus_us = 0;
    uint64_t command_us = 0;
    unsigned commands = 0; // the control-line commands
    uint64_t clock_us = 0; // the board's own clock, from its zero (or the first event) to the last
};

trace trace_read(const std::string &path);

} // namespace mcutrace

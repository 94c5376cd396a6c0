// SPDX-License-Identifier: MIT
// The run's two logs, one event a line (sim/README.md has the grammar):
// the transcript (the program's view: i2c-dev calls, commands, log records,
// waits) and the wire log (the bus transfers as the MCUs saw them, and what
// the MCUs made of them). Each call writes whole lines and leaves errno
// alone; without a log set, nothing is formatted. The logs' files are their
// own settings (MCUSIM_TRANSCRIPT, MCUSIM_WIRE, MCUSIM_TRACE), read on first
// use, so that every part of the board may record, its settings included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

struct i2c_message;
struct mcu_event;

bool transcript_on();
void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// (The simulator's own complaints, "sim ignores ...", are records too.)

// A transcript line in pieces (a bus call with the bytes it carried): each
// piece's words, then its bytes, " xx" each. The line is written whole; one
// too long for the log says " ..." where its bytes stop.
struct line_piece {
    const char *words;
    const uint8_t *bytes = nullptr;
    size_t len = 0;
};
void record_pieces(const line_piece *pieces, unsigned count);
// A call's result as the transcript says it: " = VALUE" or " = -1 ENAME".
struct result_words {
    result_words(long value, int error);
    char text[32];
};

// What an MCU makes of a transfer. Events wait until the transfer's own
// line is written: in the wire log right after it (wire_transfer), in the
// transcript after the program's call (flush_events), each in its model's
// words ("mcu 0x51 commit page 3"); the trace log takes them as records
// (trace_event_record).
void model_event(const mcu_event &event);
void flush_events();
void drop_events();

bool wire_on();
// The trace log (MCUSIM_TRACE): the wire log's transfers and the lines and
// waits, each stamped with the board's time in microseconds, so that a logic
// trace or a timeline can be drawn after the run (sim/trace). Its first line
// names the clock: "clock virtual" or "clock real".
struct trace_stamp {
    long long us;
    bool real; // the board runs in real time
};
bool trace_on();
void trace_record(const trace_stamp &at, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// One transaction on the wire: each message with its bytes, then the result;
// `refused_at` is the message whose address nobody acknowledged (ENXIO).
// The trace log gets it too, stamped `at`.
void wire_transfer(const i2c_message *msgs, unsigned count, int error, bool late, unsigned refused_at,
                   const trace_stamp &at);

// A control line went high (w) or low (c), as the MCUs see it: "line NAME
// w|c" in the wire log, between the transfers it came between.
void wire_line(const char *name, char level);

// Text for a log line: line ends become "\n" so an event stays one line.
void copy_escaped(char *out, size_t size, const char *text);

} // namespace mcusim

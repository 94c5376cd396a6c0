// SPDX-License-Identifier: MIT
// What the board's MCUs ended up with: each model judges its flash into a
// value (what kind of verdict, the image's bytes, the reason, the ranges it
// holds written), and this formats the value into the report's words, once,
// for the launcher, its timeline and the virtual device's responder alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mcu_model.h"
#include "state.h"

namespace mcusim {

enum class flash_kind : uint8_t {
    untouched, // nothing written: "flash 0x51 untouched"
    holds,     // "holds image (N bytes)"
    lacks,     // "lacks image: REASON"
    written,   // no image to judge by: "written: pages 0-3, stop"
};

// A run of units (pages, blocks) that the flash holds written.
struct unit_range {
    uint16_t first, last;
};
// Room for every other block of the largest flash.
constexpr unsigned MAX_WRITTEN_RANGES = 320;

// What a flash holds written, whatever image it is judged against.
struct flash_written {
    bool touched;        // the model found its flash written to, or its update closed
    const char *unit;    // "page", "block"
    const char *closing; // the update's last step: "stop", "finish"
    bool closed;         // ... taken, and no unit written since
    bool broken;         // a frame was refused during the update
    unsigned range_count;
    unit_range ranges[MAX_WRITTEN_RANGES];
};

struct flash_verdict {
    uint8_t address;
    flash_kind kind;
    size_t bytes;     // holds: the image's
    char reason[128]; // lacks: why; untouched: what else befell it; written: what stands for the units
    flash_written written;
};

// Every model's verdict, in the order of the table.
struct board_verdict {
    unsigned count;
    flash_verdict flash[MAX_MODELS];
};

// How a run ended.
struct run_ending {
    enum kind_t : uint8_t { none, exited, signalled, power_cut, timed_out } kind;
    int code; // exited: its status; signalled: the signal
};

// A run's verdict, as the report and the timeline give it.
struct run_verdict {
    run_ending ending;
    bool say_written; // a flash that lacks the image also says what it holds written
    board_verdict board;
};

// The report's first line for an ending, without its line end: "exit 0",
// "signal SIGKILL", "power cut", "timeout"; "" for none.
void ending_words(const run_ending &ending, char *out, size_t size);

// A flash's report line is cut beyond this, as each part of it was formatted
// into a buffer of this size.
constexpr size_t VERDICT_LINE = 256;
// Room for a line and what it holds written, and for flash_report's lines.
constexpr size_t VERDICT_TEXT = 2 * VERDICT_LINE;
constexpr size_t FLASH_REPORT_SIZE = MAX_MODELS * VERDICT_TEXT;

// Reads the image a flash is judged against into `buf` (of `cap` bytes, at
// least largest_flash() + 1): one byte more than the largest flash tells that
// it does not fit, and `size` is then the file's own. False, with the reason
// in `why`, when it is not a regular file that can be read (input_file.h).
bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why = nullptr,
                       size_t why_size = 0);

// Each model's verdict on its flash against `image`, where an image the
// flash holds counts only while the MCU runs it and no byte reached the bus
// outside the i2c-dev calls (those bytes went to the MCU as transfers on the
// device, so no flash then reads "untouched" either).
void board_judge(const board_header &state, const launch_image &image, board_verdict &out);

// The report's line for one flash, without its line end: "flash 0x51 lacks
// image: page 0 not written", and with `say_written` "...; written: pages
// 52-64, no stop". Returns where its detail starts in `out`: the reason,
// what is written, or (holds) the image's size, which verdict_detail gives.
size_t verdict_line(const flash_verdict &v, bool say_written, char *out, size_t size);
// The verdict's detail: "8192 bytes", the reason (with what is written), or what is written.
void verdict_detail(const flash_verdict &v, bool say_written, char *out, size_t size);
// A "flash ..." line for each MCU of the table, each with its line end.
void verdict_lines(const board_verdict &v, bool say_written, char *out, size_t size);

// board_judge's verdicts as verdict_lines writes them.
void flash_report(const board_header &state, const launch_image &image, char *out, size_t size);

} // namespace mcusim

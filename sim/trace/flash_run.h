// SPDX-License-Identifier: MIT
// A flash as a person reads it, from the trace and the run's verdict: the
// verdict, the flash's pages or blocks in the order they are written with
// what became of each, the run's steps on the bus, and the failure that
// stopped it. Only what the wire and the MCUs' events show is used, so a
// trace of any program reads the same way; what the flash is made of and
// what each transfer to it is, its MCU model says (board/mcu_steps.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace_log.h"

#include "board/mcu_steps.h"
#include "board/verdict.h"

namespace mcutrace {

// What became of a page or block; the order is the legend's.
enum class cell_state { verified, resent, failed, not_reached };

struct flash_cell {
    unsigned number = 0; // page index (qe) or block number (xo)
    unsigned sends = 0;  // times its bytes went on the bus
    cell_state state = cell_state::not_reached;
    std::string note;    // why it failed
};

// A unit's step (a page's attempt, a data frame), a step of its own (a
// register read, a command), or transfers that are neither.
enum class step_kind { unit, single, other };
enum class step_outcome { ok, resent, failed };

// One step on the bus: a page's attempt (its window writes, checksum
// read-back and commit), a data frame, a register read, a command.
struct bus_step {
    step_kind kind = step_kind::other;
    std::string name;     // as the model names it: "page", "frame", "boot-version", "stop"; "other"
    bool command = false; // single: a command
    bool fails_flash = false; // single: its failure is the flash's
    uint64_t t_us = 0, end_us = 0;
    size_t transfers = 0;
    step_outcome outcome = step_outcome::ok;
    int cell = -1;     // page and frame steps: their cell
    std::string label; // short, drawn beside it: "version 3"
    std::string about; // its tooltip
};

struct flash_failure {
    bool found = false;
    uint64_t t_us = 0;
    int cell = -1; // the cell it struck, or -1
    int step = -1; // the step it struck, or -1
    std::string text;
};

// The verdict on the flash, as the picture says it.
struct flash_verdict {
    enum kind_t { holds, lacks, untouched, written, unknown } kind = unknown;
    std::string headline; // "The flash holds the image"
    std::string detail;   // "8192 bytes" or the verdict's reason
    std::string ending;   // the report's first line: "exit 0", "power cut"
    bool exited = true;   // the program ended by itself (no signal, power cut or timeout)
    std::string line;     // the report's line for the flash: "flash 0x51 holds image (8192 bytes)"
};

struct flash_run {
    unsigned address = 0;   // the MCU flashed, or 0 for none
    const mcusim::flash_face *face = nullptr; // its flash, as its model says it
    const char *unit = "";  // "page" or "block"
    unsigned unit_bytes = 0;
    std::vector<flash_cell> cells; // in the order they are written
    std::vector<bus_step> steps;   // in time order
    flash_failure failure;
    flash_verdict verdict;
    size_t transfers = 0;
    unsigned resends = 0;
    // Each transfer of the trace, in order: where it went in the update, the
    // unit's number and then its model's words ("page 70, window byte
    // 0x1b", "boot-version read"); empty for one to another address.
    std::vector<std::string> places;
};

// `verdict` is the run's (null: none); that of the MCU flashed is the
// picture's. `image_size` (0: unknown) gives the number of pages or blocks
// when the run did not reach them all.
flash_run flash_run_read(const trace &tr, const mcusim::run_verdict *verdict, size_t image_size);

const char *cell_state_name(cell_state s); // "verified", "not-reached"

} // namespace mcutrace

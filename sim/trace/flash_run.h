// SPDX-License-Identifier: MIT
// A flash as a person reads it, from the trace and the launcher's report:
// the verdict, the flash's pages or blocks in the order they are written
// with what became of each, the run's steps on the bus, and the failure
// that stopped it. Only what the wire and the MCUs' events show is used,
// so a trace of any program reads the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace_log.h"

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

enum class step_kind { boot_version, version, trigger, page, frame, finish, stop, other };
enum class step_outcome { ok, resent, failed };

// One step on the bus: a page's attempt (its window writes, checksum
// read-back and commit), a data frame, a register read, a command.
struct bus_step {
    step_kind kind = step_kind::other;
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
};

struct flash_run {
    unsigned address = 0;   // the MCU flashed: 0x51, 0x50, or 0 for none
    const char *unit = "";  // "page" or "block"
    unsigned unit_bytes = 0;
    std::vector<flash_cell> cells; // in the order they are written
    std::vector<bus_step> steps;   // in time order
    flash_failure failure;
    flash_verdict verdict;
    size_t transfers = 0;
    unsigned resends = 0;
};

// `verdict` is the run's (null: none); that of the MCU flashed is the
// picture's. `image_size` (0: unknown) gives the number of pages or blocks
// when the run did not reach them all.
flash_run flash_run_read(const trace &tr, const mcusim::run_verdict *verdict, size_t image_size);

const char *cell_state_name(cell_state s); // "verified", "not-reached"
const char *step_kind_name(step_kind k);   // "boot-version", "page"

} // namespace mcutrace

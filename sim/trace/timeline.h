// SPDX-License-Identifier: MIT
// A picture of a flash, one SVG: the verdict first; the flash's pages or
// blocks in the order they are written, coloured by what became of each;
// then the run in time, with long waits folded (their length written) so
// that the bus's work fills the width, the control lines as labelled steps,
// the steps on the bus, and a callout where it failed; a legend of what is
// drawn. Every mark carries its kind in data-kind and a <title> tooltip.
// Throws std::runtime_error when FILE cannot be written.
#pragma once

#include <cstddef>
#include <string>

#include "trace_log.h"

#include "board/verdict.h"

namespace mcutrace {

// What the launcher knows of the run beyond its trace.
struct run_facts {
    std::string title;     // "mcuflash qe.bin, board: qe"
    std::string report;    // its report (sim/README.md, The report), the verdict's tooltip
    const mcusim::run_verdict *verdict = nullptr; // the report's verdict
    size_t image_size = 0; // the image the flash is judged against; 0: none
};

void timeline_write(const trace &tr, const run_facts &facts, const std::string &path);

} // namespace mcutrace

// SPDX-License-Identifier: MIT
// A picture of a flash: one SVG with the control lines as steps, the bus as
// phases on a true time axis (consecutive transfers of one phase merged into
// a band), resends and NAKs marked, the waits, a time scale and a legend.
// Bands and marks carry their counts in data-* attributes for the tests.
#pragma once

#include <string>
#include <vector>

#include "trace_log.h"

namespace mcutrace {

struct band {
    std::string phase;       // "boot-version", "pages", "version", "frames", "other"
    size_t first = 0;        // index of its first transfer, counting from 0
    size_t count = 0;        // transfers in it
    uint64_t t_us = 0, end_us = 0;
};

struct mark {
    std::string kind;  // "resend" or "nak"
    size_t transfer;   // index of the transfer
    uint64_t t_us;
};

struct phases {
    std::vector<band> bands;
    std::vector<mark> marks;
};

// The phases of a trace's transfers. A resend is a page written again after
// its checksum was read back without a commit, or a data frame whose number
// was sent before; a NAK is a transfer that failed.
phases phases_of(const trace &tr);

void timeline_write(const trace &tr, const std::string &title, const std::string &path);

} // namespace mcutrace

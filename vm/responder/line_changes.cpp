// SPDX-License-Identifier: MIT
#include "line_changes.h"

#include <cstdio>
#include <cstring>

#include "i2c_forward.h"

#include "board/line_rules.h"
#include "board/settings.h"
#include "board/transcript.h"
#include "shared/sim_names.h"

namespace {

// The module's lines by offset, as the board names them.
const char *const chip_lines[I2C_FORWARD_LINES] = I2C_FORWARD_LINE_NAMES;

} // namespace

// A read too short to hold a header is no line record, so answer_record() passes it on to the
// batch parser.
bool line_record(const uint8_t *record, size_t size)
{
    i2c_forward_batch header;
    if (size < sizeof header)
        return false;
    memcpy(&header, record, sizeof header);
    return header.count == 0;
}

bool line_change_apply(const uint8_t *record, size_t size)
{
    i2c_forward_line change;
    // The size must match exactly: 8 bytes of header plus 24 of change, 32 in all.
    if (size != sizeof(i2c_forward_batch) + sizeof change) {
        fprintf(stderr, "responder: line record of %zu bytes\n", size);
        return false;
    }
    memcpy(&change, record + sizeof(i2c_forward_batch), sizeof change);
    // The offset indexes chip_lines below, so it has to be checked first.
    if (change.offset >= I2C_FORWARD_LINES || change.level > 1) {
        fprintf(stderr, "responder: line record for line %u, level %u\n", change.offset, change.level);
        return false;
    }
    // Lost changes are only reported; this one is still applied.
    if (change.lost)
        fprintf(stderr, "responder: the kernel dropped %u line changes before this one\n", change.lost);
    // The chip's offsets and the board's ids are separate numberings, so the name links them.
    for (unsigned id = 0; id < mcusim::LINE_COUNT; ++id) {
        if (strcmp(chip_lines[change.offset], mcusim::LINE_NAMES[id]) != 0)
            continue;
        const char level = change.level ? mcusim::LINE_ASSERTED : mcusim::LINE_RELEASED;
        // After a power cut the models have every line released already,
        // while the chip drops its lines only when the guest drives them.
        if ((mcusim::board().lines[id] == mcusim::LINE_ASSERTED) != (level == mcusim::LINE_ASSERTED)) {
            mcusim::wire_line(mcusim::LINE_NAMES[id], level);
            // Nanoseconds become whole microseconds: 1234567 is logged as 1234.
            mcusim::trace_record({static_cast<long long>(change.time_ns / 1000), true}, "line %s %c",
                                 mcusim::LINE_NAMES[id], level);
        }
        // Runs even when the level is unchanged and nothing was logged above.
        mcusim::line_command(mcusim::board(), id, level);
        return true;
    }
    // Reached only when no board name matches the chip's.
    fprintf(stderr, "responder: the board has no line %s\n", chip_lines[change.offset]);
    return false;
}

// SPDX-License-Identifier: MIT
#include "verdict_parts.h"

#include <cstdarg>
#include <cstdio>

namespace mcusim {

// Turns a loader's flash and its per-unit written flags into the parts of a verdict. flash_holds
// checks size, then written units, then bytes, and stops at the first failure, which lacks()
// records; on success it leaves the verdict alone, so the caller can add checks before calling
// holds(). Ranges beyond MAX_WRITTEN_RANGES are dropped.
void written_ranges(flash_written &w, const uint8_t *flags, unsigned first, unsigned last)
{
    w.range_count = 0;
    for (unsigned n = first; n <= last && w.range_count < MAX_WRITTEN_RANGES; ++n) {
        if (!flags[n])
            continue;
        unsigned end = n;
        while (end + 1 <= last && flags[end + 1])
            ++end;
        w.ranges[w.range_count++] = {static_cast<uint16_t>(n), static_cast<uint16_t>(end)};
        // Resumes after the run; flags 1,1,0,1 give 0-1 and 3-3.
        n = end;
    }
}

void holds(flash_verdict &v, size_t bytes)
{
    v.kind = flash_kind::holds;
    v.bytes = bytes;
}

void lacks(flash_verdict &v, const char *fmt, ...)
{
    v.kind = flash_kind::lacks;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(v.reason, sizeof v.reason, fmt, ap);
    va_end(ap);
}

bool flash_holds(const flash_units &f, const launch_image &image, flash_verdict &v)
{
    if (image.size > f.flash_size) {
        lacks(v, "image of %zu bytes exceeds the %zu-byte flash", image.size, f.flash_size);
        return false;
    }
    const size_t units = (image.size + f.face.unit_bytes - 1) / f.face.unit_bytes;
    for (size_t sent = 0; sent < units; ++sent) {
        // With 4 units sent last first from number 0, this checks 3, 2, 1, 0.
        const size_t number = f.face.first_unit + (f.face.last_first ? units - 1 - sent : sent);
        if (!f.written[number]) {
            lacks(v, "%s %zu not written", f.face.unit, number);
            return false;
        }
    }
    // Runs last, so an unwritten unit is reported as such and not as differing bytes.
    for (size_t i = 0; i < image.size; ++i) {
        if (f.flash[i] != image.bytes[i]) {
            lacks(v, "flash differs at 0x%04zx (0x%02x, image 0x%02x)", i, f.flash[i], image.bytes[i]);
            return false;
        }
    }
    return true;
}

uint8_t loader_checksum(const uint8_t *data, size_t len)
{
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum += data[i];
    sum &= 0xFF;
    return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
}

} // namespace mcusim

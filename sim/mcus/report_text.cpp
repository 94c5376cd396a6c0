// SPDX-License-Identifier: MIT
#include "report_text.h"

#include "board/mcu_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mcusim {

// Builds report wording in the caller's buffers and compares a loader's flash with an image. Text
// is appended to what a buffer already holds, so it must start as a terminated string; what does
// not fit is cut off. flash_holds first requires that each unit of the image was written, then
// text_difference looks for the first wrong byte.
void text_add(char *out, size_t size, const char *fmt, ...)
{
    const size_t used = strnlen(out, size);
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out + used, size - used, fmt, ap);
    va_end(ap);
}

// Flags set at 1, 2, 3 and 7 add "1-3,7"; with none set, nothing is added.
void text_ranges(char *out, size_t size, const uint8_t *flags, unsigned first, unsigned last)
{
    bool any = false;
    for (unsigned n = first; n <= last; ++n) {
        if (!flags[n])
            continue;
        unsigned end = n;
        while (end + 1 <= last && flags[end + 1])
            ++end;
        text_add(out, size, any ? ",%u" : "%u", n);
        if (end != n)
            text_add(out, size, "-%u", end);
        any = true;
        n = end;
    }
}

bool text_difference(char *out, size_t size, const uint8_t *flash, const uint8_t *image, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (flash[i] != image[i]) {
            text_add(out, size, "flash differs at 0x%04zx (0x%02x, image 0x%02x)", i, flash[i], image[i]);
            return true;
        }
    }
    return false;
}

bool flash_holds(const flash_units &f, const launch_image &image, char *why, size_t size)
{
    why[0] = '\0';
    if (image.size > f.flash_size) {
        text_add(why, size, "image of %zu bytes exceeds the %zu-byte flash", image.size, f.flash_size);
        return false;
    }
    // Rounds up: 100 bytes in units of 56 need two. An empty image needs none and counts as held.
    const size_t units = (image.size + f.unit_size - 1) / f.unit_size;
    for (size_t u = 0; u < units; ++u) {
        if (!f.written[f.first + u]) {
            text_add(why, size, "%s %zu not written", f.unit_name, f.first + u);
            return false;
        }
    }
    return !text_difference(why, size, f.flash, image.bytes, image.size);
}

uint8_t loader_checksum(const uint8_t *data, size_t len)
{
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum += data[i];
    sum &= 0xFF;
    // A sum of 0xFF is answered as 0: 0xF0 plus 0x0F gives 0, while 0x80 plus 0x90 gives 0x10.
    return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
}

} // namespace mcusim

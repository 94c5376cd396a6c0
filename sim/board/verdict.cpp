// SPDX-License-Identifier: MIT
#include "verdict.h"

#include "input_file.h"
#include "line_rules.h"

#include <cstdio>
#include <cstring>

namespace mcusim {

// Judges the flash of the board's MCUs against an image and words the result as report lines.
// read_judged_image fills the launch_image that flash_report then hands to each model's own
// report. The image points into the caller's buffer, so that buffer must outlive every use of it;
// after a failed read it is marked unknown, with both sizes 0.
bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why, size_t why_size)
{
    image = {false, buf, 0, 0};
    input_file file;
    if (!read_input_file(path, buf, cap, file, why, why_size))
        return false;
    image = {true, buf, file.held, file.size};
    return true;
}

void flash_report(const board_header &state, const launch_image &image, char *out, size_t size)
{
    // `size` must be at least 1, as the terminator is written even when no line follows.
    out[0] = '\0';
    size_t used = 0;
    char outside[80] = "";
    if (state.outside_bytes)
        snprintf(outside, sizeof outside, "%u bytes reached the bus outside the i2c-dev calls",
                 static_cast<unsigned>(state.outside_bytes));
    for (unsigned i = 0; i < mcu_models().size() && used + 1 < size; ++i) {
        const mcu_model &model = *mcu_models()[i];
        // The MCU's own reason for not running takes precedence over the stray bytes.
        const char *not_held = mcu_not_running(state, i);
        if (!not_held && outside[0])
            not_held = outside;
        char line[256];
        model.report(model_area(&state, i), image, not_held, line, sizeof line);
        // Those bytes went to an MCU as transfers on the device, with effects
        // nobody saw: no flash is known to be untouched then.
        char untouched[32];
        snprintf(untouched, sizeof untouched, "flash 0x%02x untouched", model.address);
        if (outside[0] && strncmp(line, untouched, strlen(untouched)) == 0)
            snprintf(line, sizeof line, "flash 0x%02x %s: %s", model.address, image.known ? "lacks image" : "written",
                     outside);
        // snprintf returns the untruncated length, so `used` can pass `size`; the loop condition
        // then stops before `size - used` could wrap.
        const int n = snprintf(out + used, size - used, "%s\n", line);
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

} // namespace mcusim

// SPDX-License-Identifier: MIT
#include "xo_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "mcu_command.h"
#include "mcu_image.h"
#include "mcu_version.h"
#include "mcu_wait.h"
#include "xo_blocks.h"
#include "xo_frames.h"
#include "xo_update.h"

namespace {

// The pre-check, on the whole image read once into `image` (zero-filled):
// ends the process unless the file opens, reads without error, starts with
// a valid header and fits the MCU. Returns the byte count.
size_t load_image(const char *path, uint8_t (&image)[XO_IMAGE_BUFFER])
{
    const mcu_image_load_result loaded = mcu_image_load(path, image, XO_MAX_IMAGE);
    if (loaded.read_error && loaded.bytes > 0)
        mcu_image_refuse_read_error(path);
    if (loaded.bytes < XO_HEADER_BYTES) {
        fprintf(stderr, "File %s appears invalid\n", path);
        exit(1);
    }
    if (!xo_image_header_ok(image)) {
        xo_report_bad_header(path, image, true);
        exit(1);
    }
    if (loaded.too_large)
        mcu_image_refuse_too_large(path, XO_MAX_IMAGE);
    return loaded.bytes;
}

// The first version probe, the download line, the trigger frame and its
// wait. Returns false when the download line's command did not complete or
// the trigger frame could not be written.
bool xo_opening_steps(bool test_mode)
{
    mcu_version_check("Pre-flash", 1, test_mode);
    const bool line_set = test_mode || mcu_run_line_command("gpio w mcu-download");
    const bool triggered = xo_mcu_upgrade_trigger(test_mode);
    mcu_wait_us(1000000);
    return line_set && triggered;
}

// Reset pulse, release, wait and the closing version probe. Returns false
// when a control-line command did not complete.
bool xo_closing_steps(bool test_mode)
{
    bool lines_set = true;
    if (!test_mode) {
        lines_set = mcu_reset_pulse(); // restarts the MCU while the download line still holds
        lines_set &= mcu_run_line_command("gpio c mcu-download");
    }
    mcu_wait_us(5000000);
    mcu_version_check("Post-flash", 5, test_mode);
    return lines_set;
}

} // namespace

bool xo_run(const char *image, bool test_mode)
{
    uint8_t buffer[XO_IMAGE_BUFFER] = {};
    const size_t bytes = load_image(image, buffer);
    const bool opened = xo_opening_steps(test_mode);
    const int result = xo_update_mcu(buffer, bytes, test_mode);
    const bool closed = xo_closing_steps(test_mode);
    return opened && result == XO_UPDATE_OK && closed;
}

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

// Ends the process unless the file opens, starts with a valid header and fits the MCU.
void check_image(const char *path)
{
    if (mcu_image_is_pipe(path)) {
        fprintf(stderr, "File %s is a pipe and can be read only once; this update reads the image twice\n", path);
        exit(1);
    }
    FILE *file = mcu_image_open(path);
    if (!file)
        exit(1);
    uint8_t head[XO_HEADER_BYTES] = {};
    const size_t bytes = mcu_image_read(file, head, sizeof head);
    const bool too_large = bytes == sizeof head && mcu_image_skip(file, XO_MAX_IMAGE - bytes) > XO_MAX_IMAGE - bytes;
    fclose(file);

    if (bytes < sizeof head) {
        fprintf(stderr, "File %s appears invalid\n", path);
        exit(1);
    }
    if (!xo_image_header_ok(head)) {
        xo_report_bad_header(path, head, true);
        exit(1);
    }
    if (too_large)
        mcu_image_refuse_too_large(path, XO_MAX_IMAGE);
}

// The pre-check (which ends the process on a bad image file), the first
// version probe, the download line, the trigger frame and its wait. Returns
// false when the trigger frame could not be written.
bool xo_opening_steps(const char *path, bool test_mode)
{
    check_image(path);
    mcu_version_check("Pre-flash", 1, test_mode);
    if (!test_mode)
        mcu_run_command("gpio w mcu-download");
    const bool triggered = xo_mcu_upgrade_trigger(test_mode);
    mcu_wait_us(1000000);
    return triggered;
}

// Reset pulse, release, wait and the closing version probe.
void xo_closing_steps(bool test_mode)
{
    if (!test_mode) {
        mcu_reset_pulse(); // restarts the MCU while the download line still holds
        mcu_run_command("gpio c mcu-download");
    }
    mcu_wait_us(5000000);
    mcu_version_check("Post-flash", 5, test_mode);
}

} // namespace

bool xo_run(const char *image, bool test_mode)
{
    const bool triggered = xo_opening_steps(image, test_mode);
    const int result = xo_update_mcu(image, test_mode);
    if (result == XO_UPDATE_NO_IMAGE)
        exit(1);
    xo_closing_steps(test_mode);
    return triggered && result == XO_UPDATE_OK;
}

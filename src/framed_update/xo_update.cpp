// SPDX-License-Identifier: MIT
#include "xo_update.h"

#include <cstdio>

#include "mcu_progress.h"
#include "mcu_types.h"
#include "mcu_wait.h"
#include "xo_blocks.h"
#include "xo_frames.h"

// Sends the image as data frames numbered from 1, pausing 20 ms before the first and after each,
// and reports progress when the whole percentage changes. A frame that fails ends the loop, yet
// the finish frame still goes out; either failure gives XO_UPDATE_FAILED.
int xo_update_mcu(const uint8_t (&image)[XO_IMAGE_BUFFER], size_t bytes, bool test_mode)
{
    mcu_wait_us(20000);

    const size_t block_count = xo_block_count(bytes);
    mcu_report_progress(0);
    size_t last_percent = 0;
    bool complete = true;
    for (size_t k = 1; k <= block_count; ++k) {
        const uint8_t *block = image + XO_BLOCK_SIZE * (k - 1);
        // The checksum spans a full block even when the last frame carries fewer bytes, so what
        // the buffer holds past the image counts too.
        const uint8_t checksum = mcu_checksum({block, XO_BLOCK_SIZE});
        // The block number travels as two bytes: block 300 goes out as 1 and 44.
        if (xo_mcu_block_write(static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), FRAME_CMD_DATA,
                               checksum, xo_block_length(bytes, k), block, test_mode) < 1) {
            // The register-page family's wording, kept byte for byte: scripts
            // that read the tool's output match it.
            fputs("Wrong PAGE_FIRST_HALF!\n", stderr);
            complete = false;
            break;
        }
        mcu_wait_us(20000);
        const size_t percent = k * 100 / block_count;
        if (percent != last_percent) {
            mcu_report_progress(percent);
            last_percent = percent;
        }
    }

    puts("Sending event to finish upgrade, and waiting for completion");
    if (!xo_mcu_upgrade_finish(test_mode))
        complete = false;
    return complete ? XO_UPDATE_OK : XO_UPDATE_FAILED;
}

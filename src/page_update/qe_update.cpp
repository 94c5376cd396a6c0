// SPDX-License-Identifier: MIT
#include "qe_update.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

#include "mcu_bus.h"
#include "mcu_image.h"
#include "mcu_progress.h"
#include "mcu_types.h"
#include "mcu_wait.h"
#include "qe_block_write.h"
#include "qe_registers.h"

namespace {

// Result shown on the failure line; the line's source position is kept as
// upgrade scripts match on it.
constexpr int QE_UPGRADE_FAILED = -1;

// Loads an image and transfers it page by page from the last to the first. Each attempt at a page
// ends in one of these outcomes, and the loop in qe_update_mcu acts on it: committed steps down to
// the next page, mismatch sends the same page again up to a bound, and failed ends the transfer.
// The stop command is sent only after the loop has run through page 0.
enum class page_outcome { committed, mismatch, failed };

// The lines that end every failed upgrade, after the message that says why.
page_outcome upgrade_failed()
{
    fputs("Upgrade Error!\n", stderr);
    fprintf(stderr, "%s(%d) ret=%d\n", "qe_update_mcu", 414, QE_UPGRADE_FAILED);
    return page_outcome::failed;
}

// Returns the outcome as well as printing, so that a failing step in send_page can report and
// leave in one statement.
page_outcome upgrade_error(const char *message)
{
    fputs(message, stderr);
    return upgrade_failed();
}

// Makes one attempt at a page: both halves go into the window, the MCU's checksum is read back,
// and only a match leads on to the commit. `mcu_sum` hands the reading to the caller for its
// mismatch message.
page_outcome send_page(ssize_t index, const uint8_t *page, uint8_t checksum, int &mcu_sum,
                       bool test_mode)
{
    printf("Sent block %zd - Data checksum is 0x%02X\n", index, checksum);

    if (qe_mcu_block_write(PAGE_FIRST_HALF, page, test_mode) < 1)
        return upgrade_error("Wrong PAGE_FIRST_HALF!\n");
    if (qe_mcu_block_write(PAGE_SECOND_HALF, page + QE_HALF_PAGE, test_mode) < 1)
        return upgrade_error("Wrong PAGE_SECOND_HALF!\n");

    mcu_sum = mcu_reg_get("Page Checksum", CMD_PAGE_CHSM, test_mode);
    if (mcu_sum < 0)
        return upgrade_error("Wrong CMD_PAGE_CHSM!\n");
    // A dry run reads 0 for every register: it takes each page as the MCU
    // would, so that it walks the whole image to the stop command.
    if (test_mode)
        mcu_sum = checksum;
    printf("received block %zd - data checksum is 0x%02X\n", index, mcu_sum);
    printf("checksum 0x%02X - checksum local 0x%02X\n", mcu_sum, checksum);
    if (mcu_sum != checksum)
        return page_outcome::mismatch;

    // The commit refers to the page number and checksum registers, so both are set before
    // CMD_FU_START is written.
    if (!mcu_reg_set("Page Number", CMD_PAGE_NO, static_cast<uint8_t>(index), test_mode))
        return upgrade_error("Wrong CMD_PAGE_NO!\n");
    if (!mcu_reg_set("Page Checksum", CMD_PAGE_CHSM, checksum, test_mode))
        return upgrade_error("Wrong CMD_PAGE_CHSM!\n");
    if (!mcu_reg_set("Firmware Upgrade Start", CMD_FU_START, QE_FU_START_COMMIT, test_mode))
        return upgrade_error("Wrong CMD_FU_START 1!\n");
    return page_outcome::committed;
}

} // namespace

size_t qe_load_image(const char *path, uint8_t (&image)[QE_IMAGE_SIZE])
{
    const mcu_image_load_result loaded = mcu_image_load(path, image, sizeof image);
    // An empty file would give zero pages, and the transfer would skip its loop and go straight to
    // the stop command.
    if (loaded.read_error || loaded.bytes == 0)
        mcu_image_refuse_read_error(path);
    if (loaded.too_large)
        mcu_image_refuse_too_large(path, QE_IMAGE_SIZE);
    return loaded.bytes;
}

bool qe_update_mcu(const uint8_t (&image)[QE_IMAGE_SIZE], size_t bytes, bool test_mode)
{
    // Kept byte for byte, without a line end: scripts that read the tool's
    // output match it.
    printf("%s(%d)", "qe_update_mcu", 305);
    if (mcu_reg_get("Boot Version", CMD_BOOT_VERSION, test_mode) < 0) {
        fprintf(stderr, "Failed to determine boot version: %s\n", strerror(errno));
        exit(1);
    }

    // Rounds up: 130 bytes make 3 pages, and the last is sent and checksummed as a full 64 bytes,
    // zero fill included.
    const size_t page_count = qe_page_count(bytes);
    mcu_report_progress(0);

    // The boot loader wants the last page first.
    ssize_t index = static_cast<ssize_t>(page_count) - 1;
    int sends = 0;
    // The index is signed so that it can drop to -1 after page 0 and end the loop.
    while (index >= 0) {
        const uint8_t *page = image + static_cast<size_t>(index) * QE_PAGE_SIZE;
        const uint8_t checksum = mcu_checksum({page, QE_PAGE_SIZE});
        int mcu_sum = 0;
        const page_outcome outcome = send_page(index, page, checksum, mcu_sum, test_mode);
        if (outcome == page_outcome::failed)
            return false;

        size_t pages_done = page_count - static_cast<size_t>(index);
        if (outcome == page_outcome::mismatch) {
            // Counts mismatches of the current page only, as a commit sets it back to 0; the fifth
            // in a row gives up.
            if (++sends == QE_MAX_PAGE_SENDS) {
                static_assert(QE_MAX_PAGE_SENDS == 5, "the message names the bound");
                fprintf(stderr, "Wrong checksum: page %zd still differs after 5 attempts!\n", index);
                upgrade_failed();
                return false;
            }
            fprintf(stderr, "Wrong checksum: 0x%02X (0x%02X)\n", checksum, mcu_sum);
            // The page was counted as done above but has to be sent again. With 3 pages, a
            // mismatch on the first one brings this to 0, for which qe_progress_percent returns -1
            // and nothing is reported.
            --pages_done;
        } else {
            sends = 0;
        }

        const long percent = qe_progress_percent(pages_done, page_count);
        if (percent >= 0)
            mcu_report_progress(static_cast<size_t>(percent));
        mcu_wait_us(10000);

        if (outcome == page_outcome::committed)
            --index;
    }

    if (!mcu_reg_set("Firmware Upgrade Stop", CMD_FU_START, QE_FU_START_STOP, test_mode)) {
        fputs("Wrong CMD_FU_START 2!\n", stderr);
        return false;
    }
    printf("Upgrade Success!\n");
    return true;
}

// SPDX-License-Identifier: MIT
#include "qe_sequence.h"

#include "mcu_command.h"
#include "mcu_wait.h"
#include "qe_update.h"

namespace {

// Each runs all its commands, and returns false when one of them did not
// complete.
bool qe_enter_sequence(bool test_mode)
{
    if (test_mode)
        return true;
    bool lines_set = mcu_run_line_command("gpio w mcu-download");
    lines_set &= mcu_run_line_command("gpio w mcu-watchdog");
    lines_set &= mcu_reset_pulse();
    mcu_wait_us(1000000);
    return lines_set;
}

bool qe_leave_sequence(bool test_mode)
{
    if (test_mode)
        return true;
    bool lines_set = mcu_run_line_command("gpio c mcu-watchdog");
    lines_set &= mcu_reset_pulse(); // restarts the MCU while the download line still holds
    lines_set &= mcu_run_line_command("gpio c mcu-download");
    return lines_set;
}

} // namespace

bool qe_run(const char *image, bool test_mode)
{
    // Read whole before the MCU is touched: an image that cannot be sent must
    // not leave the MCU in its boot loader, and one that changes later has no effect.
    uint8_t buffer[QE_IMAGE_SIZE] = {};
    const size_t bytes = qe_load_image(image, buffer);
    const bool entered = qe_enter_sequence(test_mode);
    const bool transferred = qe_update_mcu(buffer, bytes, test_mode);
    const bool left = qe_leave_sequence(test_mode);
    return entered && transferred && left;
}

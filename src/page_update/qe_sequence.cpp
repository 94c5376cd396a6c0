// SPDX-License-Identifier: MIT
#include "qe_sequence.h"

#include "mcu_command.h"
#include "mcu_wait.h"
#include "qe_update.h"

namespace {

void qe_enter_sequence(bool test_mode)
{
    if (test_mode)
        return;
    mcu_run_command("gpio w mcu-download");
    mcu_run_command("gpio w mcu-watchdog");
    mcu_reset_pulse();
    mcu_wait_us(1000000);
}

void qe_leave_sequence(bool test_mode)
{
    if (test_mode)
        return;
    mcu_run_command("gpio c mcu-watchdog");
    mcu_reset_pulse(); // restarts the MCU while the download line still holds
    mcu_run_command("gpio c mcu-download");
}

} // namespace

bool qe_run(const char *image, bool test_mode)
{
    // Read whole before the MCU is touched: an image that cannot be sent must
    // not leave the MCU in its boot loader, and one that changes later has no effect.
    uint8_t buffer[QE_IMAGE_SIZE] = {};
    const size_t bytes = qe_load_image(image, buffer);
    qe_enter_sequence(test_mode);
    const bool transferred = qe_update_mcu(buffer, bytes, test_mode);
    qe_leave_sequence(test_mode);
    return transferred;
}

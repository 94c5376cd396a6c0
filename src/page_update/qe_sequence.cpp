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
    // An image that cannot be sent must not leave the MCU in its boot loader.
    qe_check_image(image);
    qe_enter_sequence(test_mode);
    const bool transferred = qe_update_mcu(image, test_mode);
    qe_leave_sequence(test_mode);
    return transferred;
}

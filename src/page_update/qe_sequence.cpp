#include "qe_sequence.h"

#include <unistd.h>

#include "mcu_command.h"
#include "qe_update.h"

void qe_enter_sequence(bool test_mode)
{
    if (test_mode)
        return;
    mcu_run_command("gpio w mcu-download");
    mcu_run_command("gpio w mcu-watchdog");
    mcu_reset_pulse();
    sleep(1);
}

void qe_leave_sequence(bool test_mode)
{
    if (test_mode)
        return;
    mcu_run_command("gpio c mcu-watchdog");
    mcu_reset_pulse(); // restarts the MCU while the download line still holds
    mcu_run_command("gpio c mcu-download");
}

bool qe_run(const char *image, bool test_mode)
{
    qe_enter_sequence(test_mode);
    const bool transferred = qe_update_mcu(image, test_mode);
    qe_leave_sequence(test_mode);
    return transferred;
}

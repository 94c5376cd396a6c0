// SPDX-License-Identifier: MIT
#include "mcu_command.h"

#include <cstdio>
#include <cstdlib>

void mcu_run_command(const char *command)
{
    // A log that captures our output and the command's together must read in order.
    fflush(stdout);
    (void)!system(command);
}

void mcu_reset_pulse()
{
    mcu_run_command("gpio w mcu-reset");
    mcu_run_command("gpio c mcu-reset");
}

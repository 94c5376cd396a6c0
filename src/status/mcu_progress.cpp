// SPDX-License-Identifier: MIT
#include "mcu_progress.h"

#include <cstdio>
#include <syslog.h>

#include "mcu_command.h"

// Passes a percentage on: console and system log get only multiples of 5, while the ubus and LED
// commands run on every call and hold the caller until they end.
void mcu_report_progress(size_t percent)
{
    if (percent % 5 == 0) {
        printf("Complete: %zu%%\n", percent);
        syslog(LOG_DAEMON | LOG_NOTICE, "ZRT MCU flashing: %d%% complete", static_cast<int>(percent));
    }

    char command[128];
    snprintf(command, sizeof command, "ubus send zrt '{ \"mcu_flash\": %zu}'", percent);
    mcu_run_command(command);
    snprintf(command, sizeof command, "/sbin/signal-led.sh -mcu %zu", percent);
    mcu_run_command(command);
}

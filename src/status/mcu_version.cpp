// SPDX-License-Identifier: MIT
#include "mcu_version.h"

#include <cstdio>

#include "mcu_bus.h"
#include "mcu_wait.h"

// Polls the version register until a reading is valid, pausing a second after each invalid one,
// the last included. With `attempts` at 0 nothing is read and the result is -1.
int mcu_version_check(const char *label, int attempts, bool test_mode)
{
    printf("Version check (%s): ", label);
    int reading = -1;
    for (int left = attempts; left > 0; --left) {
        reading = mcu_reg_get("Version", CMD_VERSION, test_mode);
        if (mcu_version_valid(reading)) {
            printf("%d\n", reading);
            return reading;
        }
        mcu_wait_us(1000000);
    }
    printf("Invalid, reports %d\n", reading);
    return reading;
}

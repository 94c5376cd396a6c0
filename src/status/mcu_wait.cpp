// SPDX-License-Identifier: MIT
#include "mcu_wait.h"

#include <cerrno>
#include <ctime>

// After a signal, nanosleep has stored the unslept time in `left`, so the loop sleeps only the
// remainder.
void mcu_wait_us(uint64_t microseconds)
{
    timespec left = {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

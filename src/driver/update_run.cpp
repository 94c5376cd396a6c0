// SPDX-License-Identifier: MIT
#include "update_run.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "mcu_bus.h"
#include "mcu_families.h"
#include "mcu_types.h"

namespace {

void keep_going(int)
{
}

// Once the MCU may be in its boot loader, only the end of the update leaves
// it in a sound state: a reader of stdout that goes away, a terminal that
// hangs up or an output file that reaches the file-size limit must not end
// the process (their writes are simply lost). A handler that does nothing,
// not SIG_IGN, so that the commands the tool runs still start with these
// signals at their defaults.
void outlive_audience()
{
    struct sigaction action = {};
    action.sa_handler = keep_going;
    action.sa_flags = SA_RESTART; // the empty initialiser leaves the mask empty
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace

int mcu_update_run(const char *image, bool test_mode)
{
    outlive_audience();
    const int64_t start = time(nullptr);
    mcu_bus_open(test_mode);

    // Detection has set a family that has a row.
    const bool transferred = mcu_family_of(board_family)->run(image, test_mode);

    close(i2c_fd);
    const int64_t end = time(nullptr);
    printf("Flash complete, took %lld seconds\n", static_cast<long long>(end - start));
    return transferred ? 0 : 1;
}

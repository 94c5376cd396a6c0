#include "update_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "mcu_bus.h"
#include "mcu_types.h"
#include "qe_update.h"
#include "xo_update.h"

namespace {

// Each family sequence returns whether the MCU took the whole image.
bool run_qe(const char *image, bool test_mode)
{
    qe_enter_sequence(test_mode);
    const bool transferred = qe_update_mcu(image, test_mode);
    qe_leave_sequence(test_mode);
    return transferred;
}

bool run_xo(const char *image, bool test_mode)
{
    const bool triggered = xo_opening_steps(image, test_mode);
    const int result = xo_update_mcu(image, test_mode);
    if (result == XO_UPDATE_NO_IMAGE)
        exit(1);
    xo_closing_steps(test_mode);
    return triggered && result == XO_UPDATE_OK;
}

} // namespace

int mcu_update_run(const char *image, bool test_mode)
{
    const int64_t start = time(nullptr);
    mcu_bus_open();

    const bool transferred = board_family == BOARD_QE ? run_qe(image, test_mode) : run_xo(image, test_mode);

    close(i2c_fd);
    const int64_t end = time(nullptr);
    printf("Flash complete, took %lld seconds\n", static_cast<long long>(end - start));
    return transferred ? 0 : 1;
}

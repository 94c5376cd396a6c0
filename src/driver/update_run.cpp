#include "update_run.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "mcu_bus.h"
#include "mcu_families.h"
#include "mcu_types.h"

int mcu_update_run(const char *image, bool test_mode)
{
    const int64_t start = time(nullptr);
    mcu_bus_open();

    // Detection has set a family that has a row.
    const bool transferred = mcu_family_of(board_family)->run(image, test_mode);

    close(i2c_fd);
    const int64_t end = time(nullptr);
    printf("Flash complete, took %lld seconds\n", static_cast<long long>(end - start));
    return transferred ? 0 : 1;
}

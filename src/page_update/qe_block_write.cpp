// SPDX-License-Identifier: MIT
#include "qe_block_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "mcu_bus.h"
#include "qe_registers.h"

// Writes half a page over I2C, each message holding a register address and one data byte; from
// base 0x20 the addresses run to 0x3F. A failed write returns at once, with the earlier bytes
// already sent.
int qe_mcu_block_write(int base, const uint8_t *data, bool test_mode)
{
    for (size_t k = 0; k < QE_HALF_PAGE; ++k) {
        const uint8_t message[2] = {static_cast<uint8_t>(base + k), data[k]};
        if (test_mode) {
            printf("qe_mcu_block_write: %s 0x%02x\n", "(testing) ", data[k]);
            continue;
        }
        const ssize_t result = write(i2c_fd, message, sizeof message);
        if (result < 0) {
            const int err = errno;
            fprintf(stderr, "i2c write failed: %s\n", strerror(err));
            return static_cast<int>(result);
        }
    }
    return 1;
}

// SPDX-License-Identifier: MIT
#include "mcu_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include "mcu_families.h"
#include "mcu_types.h"
#include "smbus.h"

int i2c_fd = -1;

void mcu_bus_open(bool test_mode)
{
    char path[32];
    snprintf(path, sizeof path, "/dev/i2c-%d", MCU_I2C_BUS);

    i2c_fd = open(path, O_RDWR);
    if (i2c_fd < 0) {
        const int err = errno;
        fprintf(stderr, "Failed to open i2c device %s: %s\n", path, strerror(err));
        fprintf(stderr, "Failed to open i2c interface\n");
        exit(1);
    }

    const int address = mcu_family_of(board_family)->address;
    if (ioctl(i2c_fd, I2C_SLAVE, address) < 0) {
        const int err = errno;
        fprintf(stderr, "Failed to set i2c address %d: %s\n", address, strerror(err));
        fprintf(stderr, "Failed to open i2c interface\n");
        exit(1);
    }

    // The commands the tool runs never inherit the bus, nor its lock.
    fcntl(i2c_fd, F_SETFD, FD_CLOEXEC);
    // One update per bus: a second run would interleave its transfers with
    // ours. A dry run never holds up a real one. Other failures of flock
    // (a bus without lock support) leave the run as it was.
    if (!test_mode && flock(i2c_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        fprintf(stderr, "%s is locked by another process\n", path);
        exit(1);
    }
}

int mcu_reg_get(const char *label, uint8_t reg, bool test_mode)
{
    if (test_mode) {
        printf("i2cget %s: (0x%02x)\n", label, reg);
        return 0;
    }
    const int result = i2c_smbus_read_byte_data(i2c_fd, reg);
    if (result < 0) {
        const int err = errno;
        fprintf(stderr, "i2c_smbus_read_byte_data failed for %s: %s\n", label, strerror(err));
        errno = err; // the caller may quote it too
    }
    return result;
}

bool mcu_reg_set(const char *label, uint8_t reg, uint8_t value, bool test_mode)
{
    if (test_mode) {
        printf("i2cset: %s (0x%02x)\n", label, reg);
        return true;
    }
    if (i2c_smbus_write_byte_data(i2c_fd, reg, value) != 0) {
        const int err = errno;
        fprintf(stderr, "i2c_smbus_write_byte_data failed for %s: %s\n", label, strerror(err));
        errno = err;
        return false;
    }
    return true;
}

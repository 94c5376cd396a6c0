// SPDX-License-Identifier: MIT
// Bus 0 as i2c-dev presents it: the calls on a descriptor of /dev/i2c-0
// (bus_fds.h), plain reads and writes and the i2c-dev ioctls, which become
// I2C messages the way the kernel's i2c-core makes them. Each call writes
// its own transcript line and returns an errno through *error (0 on
// success) rather than touching errno.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace mcusim {

ssize_t bus_read(int fd, void *buf, size_t count, int *error);
ssize_t bus_write(int fd, const void *buf, size_t count, int *error);
int bus_ioctl(int fd, unsigned long request, void *arg, int *error);

} // namespace mcusim

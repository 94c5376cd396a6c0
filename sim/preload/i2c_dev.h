// SPDX-License-Identifier: MIT
// Bus 0 as i2c-dev presents it: descriptors of /dev/i2c-0, each bound to an
// address, carrying plain reads and writes and the i2c-dev ioctls, which
// become I2C messages the way the kernel's i2c-core makes them. Each call
// writes its own transcript line and returns an errno through *error
// (0 on success) rather than touching errno.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace mcusim {

bool bus_is_fd(int fd);
int bus_open(int flags, int *error);
void bus_forget(int fd);
ssize_t bus_read(int fd, void *buf, size_t count, int *error);
ssize_t bus_write(int fd, const void *buf, size_t count, int *error);
int bus_ioctl(int fd, unsigned long request, void *arg, int *error);
// flock on a bus descriptor: one lock per board, shared by its processes.
int bus_flock(int fd, int operation, int *error);
void bus_unlock(int fd);

// Bytes that reached a bus descriptor behind the wrappers (a standard
// descriptor's stdio writes, when the bus took its number) go to the
// transcript ("outside N bytes: ...") and into the board's count.
void bus_check_outside(int fd);
void bus_check_all_outside();

} // namespace mcusim

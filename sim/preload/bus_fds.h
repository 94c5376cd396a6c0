// SPDX-License-Identifier: MIT
// The descriptors of /dev/i2c-0 that the program holds: each a memfd of the
// library's, bound to an address with the client's flags as in i2c-dev; the
// board's one bus lock (flock); and the bytes that reach a descriptor
// behind the wrappers. The calls on them are i2c_dev.h's. Each call that
// the program makes writes its own transcript line and returns an errno
// through *error (0 on success) rather than touching errno.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace mcusim {

// The kernel's client flag for SMBus packet error checking, not in its user headers.
constexpr uint16_t I2C_CLIENT_PEC = 0x04;

struct bus_fd {
    int fd;
    uint16_t address; // 0 until selected, as in i2c-dev
    uint16_t flags;   // I2C_M_TEN and I2C_CLIENT_PEC, as the client's
    off_t seen;       // bytes of the descriptor's file already reported as outside
};

// The bus descriptor `fd`; null when it is none.
bus_fd *bus_fd_of(int fd);
bool bus_is_fd(int fd);
int bus_open(int flags, int *error);
void bus_forget(int fd);
// flock on a bus descriptor: one lock per board, shared by its processes.
int bus_flock(int fd, int operation, int *error);
void bus_unlock(int fd);

// Bytes that reached a bus descriptor behind the wrappers (a standard
// descriptor's stdio writes, when the bus took its number) go to the
// transcript ("outside N bytes: ...") and into the board's count.
void bus_check_outside(int fd);
void bus_check_all_outside();

} // namespace mcusim

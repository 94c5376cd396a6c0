// SPDX-License-Identifier: MIT
// The file entry points: the build-information file is served from the
// launcher's copy, /dev/i2c-0 is the simulated bus, a swapped file is the
// board's copy, every other path is the host's. Every open is recorded, with the path as the program gave it.
#include "bus_fds.h"
#include "i2c_dev.h"
#include "interpose.h"
#include "swapped_files.h"

#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen);
[[noreturn]] void __chk_fail();
}

namespace mcusim {
namespace {

enum class path_kind { host, build_info, bus, no_such_bus };

bool all_digits(const char *p)
{
    if (!*p)
        return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Only these exact absolute paths belong to the board.
path_kind classify(const char *path)
{
    if (strcmp(path, BUILD_INFO_PATH) == 0)
        return path_kind::build_info;
    if (strcmp(path, BUS_PATH) == 0)
        return settings().no_bus ? path_kind::no_such_bus : path_kind::bus;
    if ((strncmp(path, "/dev/i2c-", 9) == 0 && all_digits(path + 9)) ||
        (strncmp(path, "/dev/i2c/", 9) == 0 && all_digits(path + 9)))
        return path_kind::no_such_bus;
    return path_kind::host;
}

bool has_mode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// The host file that a call on `path` reaches: the path itself, the
// launcher's copy of the build information, the board's copy of a swapped
// file, or none (with `error` set).
// The bus is not a host file: its callers handle it first.
const char *host_file(path_kind kind, const char *path, int &error, int dirfd = AT_FDCWD)
{
    switch (kind) {
    case path_kind::host:
        if (const char *copy; swapped_file(dirfd, path, copy, error))
            return copy;
        return path;
    case path_kind::build_info:
        if (settings().has_build_info)
            return settings().build_info;
        break;
    case path_kind::no_such_bus:
    case path_kind::bus:
        break;
    }
    error = ENOENT;
    return nullptr;
}

// real(path) runs the host's open on the given path.
template <typename Real>
int open_common(const char *path, int flags, Real &&real, int dirfd = AT_FDCWD)
{
    int saved = errno;
    int fd = -1;
    int error = 0;
    const path_kind kind = classify(path);
    if (kind == path_kind::bus) {
        fd = bus_open(flags, &error);
        if (fd >= 0)
            error = saved;
    } else if (const char *file = host_file(kind, path, error, dirfd)) {
        fd = real(file);
        error = errno;
        if (fd >= 0 && kind == path_kind::host)
            bus_forget(fd); // the number was closed behind our back
    }
    if (fd >= 0)
        record("open %s = %d", path, fd);
    else
        record("open %s = -1 %s", path, errno_name(error));
    errno = error;
    return fd;
}

template <typename Real>
FILE *fopen_common(const char *path, const char *mode, Real &&real)
{
    FILE *f = nullptr;
    int error = 0;
    const path_kind kind = classify(path);
    if (kind == path_kind::bus) {
        // Transfers go through read/write/ioctl on a descriptor; a stdio
        // stream would bypass them inside the C library.
        error = EOPNOTSUPP;
    } else if (const char *file = host_file(kind, path, error)) {
        f = real(file);
        error = errno;
        if (f && kind == path_kind::host)
            bus_forget(fileno(f));
    }
    if (f)
        record("fopen %s %s = ok", path, mode);
    else
        record("fopen %s %s = -1 %s", path, mode, errno_name(error));
    errno = error;
    return f;
}

} // namespace
} // namespace mcusim

using namespace mcusim;

#define MODE_ARG(flags)                                                                            \
    mode_t mode = 0;                                                                               \
    if (has_mode(flags)) {                                                                         \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = static_cast<mode_t>(va_arg(ap, int));                                               \
        va_end(ap);                                                                                \
    }

MCUSIM_EXPORT int open(const char *path, int flags, ...)
{
    MODE_ARG(flags)
    auto real = MCUSIM_REAL(int (*)(const char *, int, ...), open);
    return open_common(path, flags, [&](const char *p) { return real(p, flags, mode); });
}

MCUSIM_EXPORT int open64(const char *path, int flags, ...)
{
    MODE_ARG(flags)
    auto real = MCUSIM_REAL(int (*)(const char *, int, ...), open64);
    return open_common(path, flags, [&](const char *p) { return real(p, flags, mode); });
}

MCUSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags)
    auto real = MCUSIM_REAL(int (*)(int, const char *, int, ...), openat);
    return open_common(path, flags, [&](const char *p) { return real(dirfd, p, flags, mode); }, dirfd);
}

MCUSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags)
    auto real = MCUSIM_REAL(int (*)(int, const char *, int, ...), openat64);
    return open_common(path, flags, [&](const char *p) { return real(dirfd, p, flags, mode); }, dirfd);
}

MCUSIM_EXPORT int __open_2(const char *path, int flags)
{
    auto real = MCUSIM_REAL(int (*)(const char *, int), __open_2);
    return open_common(path, flags, [&](const char *p) { return real(p, flags); });
}

MCUSIM_EXPORT int __open64_2(const char *path, int flags)
{
    auto real = MCUSIM_REAL(int (*)(const char *, int), __open64_2);
    return open_common(path, flags, [&](const char *p) { return real(p, flags); });
}

MCUSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    auto real = MCUSIM_REAL(int (*)(int, const char *, int), __openat_2);
    return open_common(path, flags, [&](const char *p) { return real(dirfd, p, flags); }, dirfd);
}

MCUSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    auto real = MCUSIM_REAL(int (*)(int, const char *, int), __openat64_2);
    return open_common(path, flags, [&](const char *p) { return real(dirfd, p, flags); }, dirfd);
}

MCUSIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    auto real = MCUSIM_REAL(FILE * (*)(const char *, const char *), fopen);
    return fopen_common(path, mode, [&](const char *p) { return real(p, mode); });
}

MCUSIM_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    auto real = MCUSIM_REAL(FILE * (*)(const char *, const char *), fopen64);
    return fopen_common(path, mode, [&](const char *p) { return real(p, mode); });
}

MCUSIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    if (!bus_is_fd(fd))
        return MCUSIM_REAL(ssize_t(*)(int, void *, size_t), read)(fd, buf, count);
    int saved = errno, error = 0;
    ssize_t n = bus_read(fd, buf, count, &error);
    errno = error ? error : saved;
    return n;
}

MCUSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    if (!bus_is_fd(fd))
        return MCUSIM_REAL(ssize_t(*)(int, void *, size_t, size_t), __read_chk)(fd, buf, count, buflen);
    if (count > buflen)
        __chk_fail();
    int saved = errno, error = 0;
    ssize_t n = bus_read(fd, buf, count, &error);
    errno = error ? error : saved;
    return n;
}

MCUSIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    if (!bus_is_fd(fd))
        return MCUSIM_REAL(ssize_t(*)(int, const void *, size_t), write)(fd, buf, count);
    int saved = errno, error = 0;
    ssize_t n = bus_write(fd, buf, count, &error);
    errno = error ? error : saved;
    return n;
}

MCUSIM_EXPORT int close(int fd)
{
    auto real = MCUSIM_REAL(int (*)(int), close);
    if (!bus_is_fd(fd))
        return real(fd);
    bus_check_outside(fd);
    bus_forget(fd);
    int r = real(fd);
    int error = errno;
    record("close %d", fd);
    errno = error;
    return r;
}

MCUSIM_EXPORT int flock(int fd, int operation)
{
    if (!bus_is_fd(fd))
        return MCUSIM_REAL(int (*)(int, int), flock)(fd, operation);
    int saved = errno, error = 0;
    int r = bus_flock(fd, operation, &error);
    errno = error ? error : saved;
    return r;
}

namespace {

// What the program's stdio still holds goes out at its exit, after this
// library's destructor: send it now, so that bytes bound for a standard
// descriptor that the bus took are seen too.
__attribute__((destructor)) void check_bus_at_exit()
{
    int saved = errno;
    fflush(nullptr);
    bus_check_all_outside();
    errno = saved;
}

int ioctl_common(int fd, unsigned long request, void *arg, int (*real)(int, unsigned long, ...))
{
    if (!bus_is_fd(fd))
        return real(fd, request, arg);
    int saved = errno, error = 0;
    int r = bus_ioctl(fd, request, arg, &error);
    errno = error ? error : saved;
    return r;
}

} // namespace

MCUSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return ioctl_common(fd, request, arg, MCUSIM_REAL(int (*)(int, unsigned long, ...), ioctl));
}

#ifndef __LP64__
// glibc's name for ioctl when a 32-bit program is built with 64-bit time.
MCUSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return ioctl_common(fd, request, arg, MCUSIM_REAL(int (*)(int, unsigned long, ...), __ioctl_time64));
}
#endif

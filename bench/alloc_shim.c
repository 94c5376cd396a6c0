// SPDX-License-Identifier: MIT
/* Preloaded in front of the simulator's library: counts heap allocations and
 * places each one among the bus transfers. The transfer loop runs from the
 * first page or data frame (a plain write that is not the framed trigger) to
 * the last transfer. Writes one line to the file named by BENCH_ALLOC_OUT at
 * exit:
 *   allocs N before-bus B setup S loop L after A transfers T loop-from F
 * before-bus: before the first transfer; setup: after it, before the loop.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

enum { MAX_ALLOCS = 4096 };
static unsigned long transfers;
static unsigned long at_transfer[MAX_ALLOCS];
static unsigned allocs;
static unsigned long loop_from; /* 1-based index of the loop's first transfer */
static int ready;

static ssize_t (*next_write)(int, const void *, size_t);
static int (*next_ioctl)(int, unsigned long, ...);

static void note(void)
{
    if (ready && allocs < MAX_ALLOCS)
        at_transfer[allocs] = transfers;
    if (ready)
        ++allocs;
}

void *malloc(size_t n) { note(); return __libc_malloc(n); }
void *calloc(size_t k, size_t n) { note(); return __libc_calloc(k, n); }
void *realloc(void *p, size_t n) { note(); return __libc_realloc(p, n); }
void *memalign(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
void *aligned_alloc(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
int posix_memalign(void **out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;
}
void free(void *p) { __libc_free(p); }

/* Bus transfers: plain writes to a device (not the standard streams) and
 * SMBus / combined transfers. */
ssize_t write(int fd, const void *data, size_t size)
{
    if (fd > 2) {
        ++transfers;
        const unsigned char *b = (const unsigned char *)data;
        const int trigger = size == 6 && b[0] == 0x12 && b[1] == 0x01;
        if (!loop_from && !trigger)
            loop_from = transfers;
    }
    return next_write(fd, data, size);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == I2C_SMBUS || request == I2C_RDWR)
        ++transfers;
    return next_ioctl(fd, request, arg);
}

__attribute__((constructor)) static void start(void)
{
    next_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    next_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    ready = 1;
}

__attribute__((destructor)) static void finish(void)
{
    ready = 0;
    const char *path = getenv("BENCH_ALLOC_OUT");
    if (!path)
        return;
    unsigned before = 0, setup = 0, loop = 0, after = 0;
    for (unsigned i = 0; i < allocs && i < MAX_ALLOCS; ++i) {
        const unsigned long t = at_transfer[i];
        if (t == 0)
            ++before;
        else if (!loop_from || t < loop_from)
            ++setup;
        else if (t < transfers)
            ++loop;
        else
            ++after;
    }
    char line[200];
    int n = snprintf(line, sizeof line, "allocs %u before-bus %u setup %u loop %u after %u transfers %lu loop-from %lu\n",
                     allocs, before, setup, loop, after, transfers, loop_from);
    /* Straight to the kernel: the simulator answers open and write. */
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && n > 0) {
        syscall(SYS_write, fd, line, (size_t)n);
        syscall(SYS_close, fd);
    }
}

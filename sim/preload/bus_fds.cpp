// SPDX-License-Identifier: MIT
#include "bus_fds.h"

#include "board/bus.h"
#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

constexpr unsigned MAX_BUS_FDS = 64;
constinit bus_fd g_fds[MAX_BUS_FDS]{};
constinit unsigned g_fd_count = 0;

} // namespace

bus_fd *bus_fd_of(int fd)
{
    for (unsigned i = 0; i < g_fd_count; ++i)
        if (g_fds[i].fd == fd)
            return &g_fds[i];
    return nullptr;
}

bool bus_is_fd(int fd)
{
    return g_fd_count != 0 && bus_fd_of(fd) != nullptr;
}

int bus_open(int flags, int *error)
{
    const fault_probe probe{FAULT_OPEN, -1};
    *error = fault_check(&probe, 1).error;
    if (*error)
        return -1;
    if (g_fd_count == MAX_BUS_FDS) {
        *error = EMFILE;
        return -1;
    }
    // A real descriptor keeps the numbering the program would see on the
    // device, and a file of its own keeps whatever is written to it behind
    // our wrappers (stdio's own writes to a standard descriptor that the bus
    // took), so that it can be reported.
    int saved = errno;
    int fd = memfd_create("mcusim-i2c-0", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        *error = errno;
        errno = saved;
        return -1;
    }
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    errno = saved;
    bus_forget(fd);
    g_fds[g_fd_count++] = {fd, 0, 0, 0};
    return fd;
}

void bus_forget(int fd)
{
    bus_fd *b = bus_fd_of(fd);
    if (!b)
        return;
    bus_unlock(fd);
    *b = g_fds[--g_fd_count];
}

void bus_check_outside(int fd)
{
    bus_fd *b = bus_fd_of(fd);
    if (!b)
        return;
    int saved = errno;
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size > b->seen) {
        const off_t count = st.st_size - b->seen;
        __atomic_add_fetch(&board().outside_bytes, static_cast<uint32_t>(count), __ATOMIC_RELAXED);
        if (transcript_on()) {
            // More than a line shows: it ends in " ..." before these run out.
            static uint8_t bytes[16384];
            size_t held = 0;
            while (held < sizeof bytes && b->seen + static_cast<off_t>(held) < st.st_size) {
                const ssize_t got = pread(fd, bytes + held, sizeof bytes - held, b->seen + static_cast<off_t>(held));
                if (got <= 0)
                    break;
                held += static_cast<size_t>(got);
            }
            char words[48];
            snprintf(words, sizeof words, "outside %lld bytes:", static_cast<long long>(count));
            const line_piece piece{words, bytes, held};
            record_pieces(&piece, 1);
        }
        b->seen = st.st_size;
    }
    errno = saved;
}

void bus_check_all_outside()
{
    for (unsigned i = 0; i < g_fd_count; ++i)
        bus_check_outside(g_fds[i].fd);
}

namespace {

// The lock of flock(), one per board: every process of a run shares it.
// A holder that died without closing has let go, as the kernel would.
bool lock_held_by_other()
{
    const int holder = __atomic_load_n(&board().bus_lock_pid, __ATOMIC_ACQUIRE);
    if (holder == 0 || holder == getpid())
        return false;
    return syscall(SYS_kill, holder, 0) == 0 || errno != ESRCH;
}

const char *lock_name(int operation)
{
    switch (operation & ~LOCK_NB) {
    case LOCK_SH: return "LOCK_SH";
    case LOCK_EX: return "LOCK_EX";
    case LOCK_UN: return "LOCK_UN";
    default: return "?";
    }
}

} // namespace

int bus_flock(int fd, int operation, int *error)
{
    bus_check_outside(fd);
    *error = 0;
    const int kind = operation & ~LOCK_NB;
    if (kind == LOCK_UN) {
        bus_unlock(fd);
    } else if (kind == LOCK_SH || kind == LOCK_EX) {
        // Shared and exclusive alike: the tool wants one update per bus.
        for (;;) {
            int holder = __atomic_load_n(&board().bus_lock_pid, __ATOMIC_ACQUIRE);
            if (holder == getpid())
                break;
            if (!lock_held_by_other() &&
                __atomic_compare_exchange_n(&board().bus_lock_pid, &holder, getpid(), false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                break;
            if (operation & LOCK_NB) {
                *error = EWOULDBLOCK;
                break;
            }
            const timespec pause = {0, 10000000};
            syscall(SYS_nanosleep, &pause, nullptr); // real time: the holder's run goes on meanwhile
        }
    } else {
        *error = EINVAL;
    }
    record("flock %s%s%s", lock_name(operation), (operation & LOCK_NB) ? "|LOCK_NB" : "",
           result_words(0, *error).text);
    return *error ? -1 : 0;
}

void bus_unlock(int fd)
{
    if (!bus_fd_of(fd))
        return;
    int self = getpid();
    __atomic_compare_exchange_n(&board().bus_lock_pid, &self, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

} // namespace mcusim

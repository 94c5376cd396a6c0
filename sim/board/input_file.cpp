// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Reads a file into a caller's buffer up to a bound and puts the reason for a refusal into words.
// read_input_file checks the type by path, opens the file, checks the type again on the
// descriptor, and then reads until the buffer is full, the file ends or a read fails. Both refusal
// helpers return false, so that a caller can return their result directly.
bool refuse_type(char *why, size_t size, mode_t mode)
{
    if (size)
        snprintf(why, size, "is %s, not a regular file", file_type_name(mode));
    return false;
}

bool refuse_errno(char *why, size_t size, int error)
{
    // strerrordesc_np returns null for a number it does not know.
    const char *text = strerrordesc_np(error);
    if (size)
        snprintf(why, size, "%s", text ? text : "unknown error");
    // Set last, because snprintf may change errno; the caller finds the cause there as well as in
    // `why`.
    errno = error;
    return false;
}

} // namespace

const char *file_type_name(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFDIR: return "a directory";
    }
    return "not a regular file";
}

bool read_input_file(const char *path, uint8_t *buf, size_t cap, input_file &file, char *why, size_t why_size)
{
    file = {0, 0};
    // The 64-bit forms: the models are built without _FILE_OFFSET_BITS.
    struct stat64 st {};
    if (stat64(path, &st) != 0)
        return refuse_errno(why, why_size, errno);
    if (!S_ISREG(st.st_mode))
        return refuse_type(why, why_size, st.st_mode);
    // Non-blocking: the path may have become a FIFO since.
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_LARGEFILE, 0);
    if (fd < 0)
        return refuse_errno(why, why_size, errno);
    if (fstat64(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
        syscall(SYS_close, fd);
        return refuse_type(why, why_size, st.st_mode);
    }
    int error = 0;
    while (file.held < cap) {
        const long got = syscall(SYS_read, fd, buf + file.held, cap - file.held);
        if (got < 0 && errno == EINTR)
            continue;
        // Kept aside, because the close below may change errno.
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        file.held += static_cast<size_t>(got);
    }
    syscall(SYS_close, fd);
    if (error)
        return refuse_errno(why, why_size, error);
    const auto own = static_cast<unsigned long long>(st.st_size);
    // With cap 100, a 40-byte file gives 40; a full buffer and a file of 250 gives 250; a file
    // that was 80 at the fstat64 and grew gives the 100 bytes held. A size beyond size_t is
    // clamped.
    file.size = file.held < cap || own <= cap ? file.held : own > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(own);
    return true;
}

} // namespace mcusim

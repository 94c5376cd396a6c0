// SPDX-License-Identifier: MIT
#include "kept_board.h"

#include "errors.h"
#include "links.h"

#include "board/input_file.h"
#include "board/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int MAX_REOPENS = 10;

std::string errno_text()
{
    return std::strerror(errno);
}

// The file a path finally names: each symbolic link replaced by its target,
// a dangling one included (the board is then created there), where the
// kernel would follow it.
fs::path followed(const std::string &given)
{
    std::string why;
    const fs::path p = final_target(given, why, true);
    if (p.empty())
        throw refusal("--state: " + given + ": " + why);
    return p;
}

// Every byte, or false with errno saying why: a full disk takes part of a
// write and refuses the rest (ENOSPC), a short write alone sets no errno.
bool write_all(int fd, const std::string &bytes)
{
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        put += static_cast<size_t>(n);
    }
    return true;
}

// A new board at `path`, whole or not at all: written under no name (or a
// temporary one where the file system has no O_TMPFILE), then linked to
// `path`, which a board another run created meanwhile keeps.
void create_board(const fs::path &path, const std::string &given)
{
    std::string fresh(mcusim::board_state_size(), '\0');
    mcusim::board_state_init(fresh.data());
    const fs::path dir = path.parent_path();
    auto refuse = [&] { throw usage_error("--state: cannot create " + given + ": " + errno_text()); };
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const bool written = write_all(fd, fresh);
        const int linked = written ? linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) : -1;
        const int error = errno;
        ::close(fd);
        errno = error;
        if (linked == 0 || errno == EEXIST)
            return;
        if (!written || (errno != ENOENT && errno != EXDEV))
            refuse(); // ENOENT: no /proc here, so the named way below
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        refuse();
    }
    std::string name = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        refuse();
    // mkostemp makes it 0600: the board gets the mode a plain file would.
    const mode_t mask = umask(0);
    umask(mask);
    const bool written = write_all(fd, fresh) && fchmod(fd, 0644 & ~mask) == 0;
    const int linked = written ? link(name.c_str(), path.c_str()) : -1;
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = error;
    if (linked != 0 && errno != EEXIST)
        refuse();
}

} // namespace

kept_board::kept_board(const std::string &file, use u) : given_(file), path_(followed(file).string())
{
    const bool run = u == for_run;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        if (attempt == MAX_REOPENS)
            throw usage_error("--state: " + given_ + " keeps being replaced while this run waits for it");
        struct stat st {};
        if (stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT)
                throw usage_error("--state: cannot read " + given_ + ": " + errno_text());
            if (!run)
                throw usage_error("--state: " + given_ + " does not exist: no board is kept there");
            create_board(path_, given_);
            continue;
        }
        // A FIFO or a device is refused before it is opened.
        if (!S_ISREG(st.st_mode))
            throw usage_error("--state: cannot read " + given_ + ": is " + mcusim::file_type_name(st.st_mode) +
                              ", not a regular file");
        const int fd = ::open(path_.c_str(), (run ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw usage_error("--state: cannot " + std::string(run ? "write " : "read ") + given_ + ": " +
                              errno_text());
        // Another run on the board: this one waits for it to end.
        int locked;
        while ((locked = flock(fd, run ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
        struct stat held {}, now {};
        if (locked != 0 || fstat(fd, &held) != 0) {
            const std::string why = errno_text();
            ::close(fd);
            throw usage_error("--state: cannot lock " + given_ + ": " + why);
        }
        // The run before may have had the file removed or replaced meanwhile.
        if (stat(path_.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    // One byte more than a board holds tells a longer file from a fitting one.
    std::string bytes(mcusim::board_state_size() + 1, '\0');
    const ssize_t got = pread(fd_, bytes.data(), bytes.size(), 0);
    if (got < 0)
        throw usage_error("--state: cannot read " + given_ + ": " + errno_text());
    bytes.resize(static_cast<size_t>(got));
    char why[192];
    if (!mcusim::board_state_accept(bytes.data(), bytes.size(), why, sizeof why))
        throw bad_input("--state: " + given_ + " " + why);
    // Every block of the board is the file system's before the program
    // maps it: a sparse board on a full disk would otherwise end the
    // program with SIGBUS in the middle of a flash, the simulator's fault
    // passing for the program's.
    if (run) {
        if (const int error = posix_fallocate(fd_, 0, static_cast<off_t>(bytes.size())); error != 0)
            throw refusal("--state: cannot reserve the " + std::to_string(bytes.size()) + " bytes of the board in " +
                          given_ + ": " + std::strerror(error));
    }
    state_ = std::move(bytes);
}

kept_board::~kept_board()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void kept_board::write_header(const std::string &state)
{
    constexpr size_t HEADER = sizeof(mcusim::board_header);
    if (pwrite(fd_, state.data(), HEADER, 0) != static_cast<ssize_t>(HEADER))
        throw setup_error("cannot write the board to " + given_ + ": " + errno_text());
}

std::string kept_board::read_now() const
{
    std::string bytes(mcusim::board_state_size(), '\0');
    if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        !mcusim::board_state_check(bytes.data(), bytes.size()))
        return {};
    return bytes;
}

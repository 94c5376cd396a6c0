// SPDX-License-Identifier: MIT
#include "flash_dump.h"

#include "errors.h"
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Puts the flash of the board's MCU into a file or standard output in two stages. The constructor
// checks the family and creates the file, so a bad request fails before the run; write() later
// reopens that file and copies the flash out. An empty path turns both into no-ops.
flash_dump::flash_dump(const std::string &path, const mcusim::mcu_model *family) : path_(path), family_(family)
{
    if (path_.empty())
        return;
    if (!family_)
        throw usage_error("--dump-flash: the board has no family yet, so no MCU whose flash to write: "
                          "give --board or --build-info");
    if (path_ != STANDARD_OUTPUT)
        create_output("--dump-flash", path_);
}

void flash_dump::write(const mcusim::board_header &board) const
{
    if (path_.empty())
        return;
    const unsigned index = mcusim::model_index(family_);
    const uint8_t *flash = family_->flash(mcusim::model_area(&board, index));
    const bool to_stdout = path_ == STANDARD_OUTPUT;
    // Without O_CREAT a file removed since the constructor is an error, not made anew; O_NONBLOCK
    // makes a FIFO nobody reads fail here instead of hanging.
    const int fd =
        to_stdout ? STDOUT_FILENO : ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    int error = fd < 0 ? errno : 0;
    // A pipe takes it in parts.
    for (size_t put = 0; !error && put < family_->flash_size;) {
        const ssize_t n = ::write(fd, flash + put, family_->flash_size - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) { // a standard output left non-blocking
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        // A write that takes nothing sets no errno, so EIO stands in and ends the loop.
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            put += static_cast<size_t>(n);
    }
    if (fd >= 0 && !to_stdout)
        ::close(fd);
    if (error)
        throw setup_error("cannot write the flash to " + std::string(to_stdout ? "standard output" : path_) + ": " +
                          std::strerror(error));
}

// SPDX-License-Identifier: MIT
#include "flash_dump.h"

#include "errors.h"
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Writes the flash of the board's MCU to a file in one piece. The constructor finds a missing
// family or a FILE that cannot be created before the run, so write() can use the family without a
// null check.
flash_dump::flash_dump(const std::string &path, const mcusim::mcu_model *family) : path_(path), family_(family)
{
    if (path_.empty())
        return;
    if (!family_)
        throw usage_error("--dump-flash: the board has no family yet, so no MCU whose flash to write: "
                          "give --board or --build-info");
    create_output("--dump-flash", path_);
}

void flash_dump::write(const mcusim::board_header &board) const
{
    if (path_.empty())
        return;
    const unsigned index = mcusim::model_index(family_);
    const uint8_t *flash = family_->flash(mcusim::model_area(&board, index));
    // Without O_CREAT, the file the constructor made must still be there.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const bool written =
        fd >= 0 && ::write(fd, flash, family_->flash_size) == static_cast<ssize_t>(family_->flash_size);
    // Saved before close(), which may set errno itself.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw setup_error("cannot write the flash to " + path_ + ": " + std::strerror(error));
}

// SPDX-License-Identifier: MIT
#include "output_file.h"

#include "errors.h"

#include "board/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void create_output(const std::string &option, const std::string &path)
{
    auto refuse = [&](const std::string &why) {
        throw usage_error(option + ": cannot write '" + path + "': " + why);
    };
    auto not_regular = [&](mode_t mode) {
        refuse(std::string("is ") + mcusim::file_type_name(mode) + ", not a regular file");
    };
    // Looked at before it is opened: opening a device can already do something.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        not_regular(st.st_mode);
    // Non-blocking: the path may have become a FIFO since.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        refuse(std::strerror(errno));
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular)
        not_regular(st.st_mode);
}

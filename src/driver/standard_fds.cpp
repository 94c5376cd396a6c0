// SPDX-License-Identifier: MIT
#include "standard_fds.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

void mcu_open_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as the lower ones are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            exit(1);
    }
}

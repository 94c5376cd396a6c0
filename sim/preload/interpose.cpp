// SPDX-License-Identifier: MIT
// Pass-through to the functions the library stands in front of, and the
// mark that tells the launcher the library really is in the program.
#include "interpose.h"

#include "board/settings.h"

#include <cerrno>
#include <dlfcn.h>

namespace mcusim {

void *next_symbol(const char *name)
{
    int saved = errno;
    void *sym = dlsym(RTLD_NEXT, name);
    errno = saved;
    return sym;
}

namespace {

// A program the dynamic loader started without this library (another
// architecture, a static binary) would reach the host's real files and bus:
// the launcher refuses to report on a board that nobody loaded.
__attribute__((constructor)) void mark_loaded()
{
    int saved = errno;
    __atomic_add_fetch(&board().loaded, 1, __ATOMIC_RELAXED);
    errno = saved;
}

} // namespace
} // namespace mcusim

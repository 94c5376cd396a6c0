// SPDX-License-Identifier: MIT
// The tool with some of its commands left out, as a faulty build might
// (MCUFLASH_SKIP: the commands, separated by ';'): the board must notice.
// This program's own system() comes before the preloaded board's.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

extern "C" int system(const char *command)
{
    const char *skip = getenv("MCUFLASH_SKIP");
    if (command && skip) {
        const size_t n = strlen(command);
        for (const char *p = skip; *p;) {
            const char *end = strchr(p, ';');
            const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
            if (len == n && memcmp(p, command, n) == 0)
                return 0;
            p += len + (end ? 1 : 0);
        }
    }
    auto next = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, "system"));
    return next(command);
}

// SPDX-License-Identifier: MIT
#include "mcu_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

bool mcu_image_is_pipe(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

FILE *mcu_image_open(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        const int err = errno;
        fprintf(stderr, "Could not open %s (%s)\n", path, strerror(err));
        errno = err;
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0); // no stdio buffer on the heap: the bytes go into ours
    return file;
}

size_t mcu_image_read(FILE *file, uint8_t *buffer, size_t size)
{
    return fread(buffer, 1, size, file);
}

size_t mcu_image_skip(FILE *file, size_t limit)
{
    uint8_t chunk[512];
    size_t skipped = 0;
    while (skipped <= limit) {
        size_t want = limit + 1 - skipped;
        const size_t got = fread(chunk, 1, want < sizeof chunk ? want : sizeof chunk, file);
        if (got == 0)
            break;
        skipped += got;
    }
    return skipped;
}

void mcu_image_refuse_too_large(const char *path, size_t limit)
{
    fprintf(stderr, "File %s is too large, the MCU takes at most %d bytes\n", path, static_cast<int>(limit));
    exit(1);
}

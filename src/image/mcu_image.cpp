// SPDX-License-Identifier: MIT
#include "mcu_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads a file into the caller's buffer and reports how that went. Only a failed open ends the
// process here; the caller judges the other results and picks one of the refusals below.
mcu_image_load_result mcu_image_load(const char *path, uint8_t *buffer, size_t limit)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        const int err = errno;
        fprintf(stderr, "Could not open %s (%s)\n", path, strerror(err));
        exit(1);
    }
    setvbuf(file, nullptr, _IONBF, 0); // no stdio buffer on the heap: the bytes go into ours

    mcu_image_load_result result = {};
    result.bytes = fread(buffer, 1, limit, file);
    // A full buffer alone cannot tell an exact fit from a longer file: with a limit of 8192, a
    // file of 8192 bytes passes and one of 8193 is too large.
    if (result.bytes == limit) {
        uint8_t extra;
        result.too_large = fread(&extra, 1, 1, file) == 1;
    }
    // Must come before fclose, after which the stream may no longer be used.
    result.read_error = ferror(file) != 0;
    fclose(file);
    return result;
}

void mcu_image_refuse_read_error(const char *path)
{
    fprintf(stderr, "'%s' read error\n", path);
    exit(1);
}

void mcu_image_refuse_too_large(const char *path, size_t limit)
{
    fprintf(stderr, "File %s is too large, the MCU takes at most %d bytes\n", path, static_cast<int>(limit));
    exit(1);
}

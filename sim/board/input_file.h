// SPDX-License-Identifier: MIT
// The board's input files (build information, images, replacements) are
// read to a bound and only when they are regular files: a FIFO could make
// the reader wait for ever, a device or /dev/zero could never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace mcusim {

struct input_file {
    size_t held; // bytes in the buffer
    size_t size; // the file's own size: larger than `held` when the buffer filled
};

// What a file of this type is, in the refusals' words: "a FIFO".
const char *file_type_name(mode_t mode);

// Reads at most `cap` bytes of the regular file at `path` into `buf`. A file
// of another type is refused before it is opened (opening a device can
// already do something). On failure `why` says why, e.g. "is a FIFO, not a
// regular file" or "Permission denied".
bool read_input_file(const char *path, uint8_t *buf, size_t cap, input_file &file, char *why, size_t why_size);

} // namespace mcusim

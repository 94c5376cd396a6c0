// SPDX-License-Identifier: MIT
// What both families do to an image file. Messages go to stderr; the bytes
// go into the caller's buffer, and no stdio buffer is allocated for the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A pipe (a FIFO, a shell's <(...), /dev/stdin on a pipe) gives its bytes
// once: a check that read it would leave nothing for the transfer.
bool mcu_image_is_pipe(const char *path);

// Opens the image for reading ("rb"); on failure prints
// "Could not open PATH (REASON)" and returns null with errno kept.
[[nodiscard]] FILE *mcu_image_open(const char *path);

// One read of up to `size` bytes into `buffer`; the byte count.
size_t mcu_image_read(FILE *file, uint8_t *buffer, size_t size);

// Reads on without keeping the bytes, and stops one byte past `limit`:
// how many bytes were left, up to limit + 1.
size_t mcu_image_skip(FILE *file, size_t limit);

// The MCU takes no more than `limit` bytes: refuse rather than cut the image.
[[noreturn]] void mcu_image_refuse_too_large(const char *path, size_t limit);

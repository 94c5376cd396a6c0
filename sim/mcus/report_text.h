// SPDX-License-Identifier: MIT
// Pieces of the report's wording, formatted into fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

// Appends to the text in `out` (of `size` bytes).
void text_add(char *out, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Appends "0-3,7,9-10" for the numbers in [first, last] whose flag is set.
void text_ranges(char *out, size_t size, const uint8_t *flags, unsigned first, unsigned last);
// Where the flash first differs from the image, as "flash differs at 0x0040
// (0xff, image 0x12)"; false when the first `len` bytes agree.
bool text_difference(char *out, size_t size, const uint8_t *flash, const uint8_t *image, size_t len);

struct launch_image;

// A flash written in units (pages, blocks) of which `written` flags each,
// the first unit numbered `first`.
struct flash_units {
    const uint8_t *flash;
    size_t flash_size;
    const uint8_t *written;
    size_t unit_size;
    unsigned first;
    const char *unit_name;
};
// What every loader's verdict starts with: the image fits the flash, each of
// its units was written, and the bytes agree. False, with the reason in
// `why`, when the flash lacks the image.
bool flash_holds(const flash_units &f, const launch_image &image, char *why, size_t size);

// The checksum both boot loaders use: sum modulo 256, 0xFF reported as 0x00.
uint8_t loader_checksum(const uint8_t *data, size_t len);

} // namespace mcusim

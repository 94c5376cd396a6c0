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

// The checksum both boot loaders use: sum modulo 256, 0xFF reported as 0x00.
uint8_t loader_checksum(const uint8_t *data, size_t len);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// What both loaders' verdicts on their flash share (board/verdict.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/verdict.h"

namespace mcusim {

// The runs of set flags in [first, last] as the verdict's ranges written.
void written_ranges(flash_written &w, const uint8_t *flags, unsigned first, unsigned last);
// The flash holds the image, of `bytes` bytes.
void holds(flash_verdict &v, size_t bytes);
// The flash lacks the image, for the reason formatted here.
void lacks(flash_verdict &v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A flash written in units (pages, blocks), of which `written` flags each
// by its number; the model's face gives their size, name, first number and
// the order they are sent in.
struct flash_units {
    const uint8_t *flash;
    size_t flash_size;
    const uint8_t *written;
    const flash_face &face;
};
// What every loader's verdict starts with: the image fits the flash, each of
// its units was written, and the bytes agree. False, and the verdict
// lacks the image, where they do not: the unit it names is the first one
// missing in the order the sender writes them, as the report promises.
bool flash_holds(const flash_units &f, const launch_image &image, flash_verdict &v);

// The checksum both boot loaders use: sum modulo 256, 0xFF reported as 0x00.
uint8_t loader_checksum(const uint8_t *data, size_t len);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// The one place that opens and reads the image file. It is read once,
// whole, before the MCU or a control line is touched: the transfer sends
// from the caller's buffer, so a file that changes or vanishes mid-run has
// no effect, and a pipe is as good as a file. Messages go to stderr, and no
// stdio buffer is allocated for the file.
#pragma once

#include <cstddef>
#include <cstdint>

struct mcu_image_load_result {
    size_t bytes;    // delivered into the buffer, at most the limit
    bool too_large;  // the file holds more than the limit
    bool read_error; // a read failed (the stream's error flag)
};

// Opens `path` ("rb") and reads up to `limit` bytes into `buffer`, then
// one more byte to tell whether the file is too large. On open failure
// prints "Could not open PATH (REASON)" and ends the process with status 1.
mcu_image_load_result mcu_image_load(const char *path, uint8_t *buffer, size_t limit);

// A read failed, or delivered nothing: "'PATH' read error", status 1.
[[noreturn]] void mcu_image_refuse_read_error(const char *path);

// The MCU takes no more than `limit` bytes: refuse rather than cut the image.
[[noreturn]] void mcu_image_refuse_too_large(const char *path, size_t limit);

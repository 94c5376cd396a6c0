// SPDX-License-Identifier: MIT
// What the board's MCUs ended up with, in the report's words: one verdict,
// which the launcher and the virtual device's responder both give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mcu_model.h"
#include "state.h"

namespace mcusim {

// Room for flash_report's lines.
constexpr size_t FLASH_REPORT_SIZE = MAX_MODELS * 256;

// Reads the image a flash is judged against into `buf` (of `cap` bytes, at
// least largest_flash() + 1): one byte more than the largest flash tells that
// it does not fit, and `size` is then the file's own. False, with the reason
// in `why`, when it is not a regular file that can be read (input_file.h).
bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why = nullptr,
                       size_t why_size = 0);

// A "flash ..." line for each MCU of the table, each with its line end: the
// model's verdict on its flash against `image`, where an image the flash
// holds counts only while the MCU runs it and no byte reached the bus
// outside the i2c-dev calls (those bytes went to the MCU as transfers on
// the device, so no flash then reads "untouched" either).
void flash_report(const board_header &state, const launch_image &image, char *out, size_t size);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// The transfer of a register-page board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qe_registers.h"

// Reads the whole image into `image` (zero-filled) and returns its byte
// count; ends the process unless it opens, reads without error, holds at
// least one byte and fits the MCU.
size_t qe_load_image(const char *path, uint8_t (&image)[QE_IMAGE_SIZE]);

// Sends the first `bytes` of `image`. Ends the process when the boot
// version cannot be read and otherwise returns whether the whole image was
// committed.
[[nodiscard]] bool qe_update_mcu(const uint8_t (&image)[QE_IMAGE_SIZE], size_t bytes, bool test_mode);

// SPDX-License-Identifier: MIT
// The transfer of a framed board: the numbered data frames of the image
// already read, and the finish frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xo_blocks.h"

// Results of xo_update_mcu.
constexpr int XO_UPDATE_OK = 0;
constexpr int XO_UPDATE_FAILED = -1; // a frame was lost; the closing steps still run

// Sends the first `bytes` (at most XO_MAX_IMAGE, header checked) of `image`.
[[nodiscard]] int xo_update_mcu(const uint8_t (&image)[XO_IMAGE_BUFFER], size_t bytes, bool test_mode);

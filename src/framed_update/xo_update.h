// SPDX-License-Identifier: MIT
// The transfer of a framed board: the image read again, the numbered data
// frames and the finish frame.
#pragma once

// Results of xo_update_mcu.
constexpr int XO_UPDATE_OK = 0;
constexpr int XO_UPDATE_FAILED = -1;   // a frame was lost; the closing steps still run
constexpr int XO_UPDATE_NO_IMAGE = -2; // the image no longer opens; fatal

// Ends the process on a bad image; otherwise one of the results above.
[[nodiscard]] int xo_update_mcu(const char *path, bool test_mode);

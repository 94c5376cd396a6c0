// SPDX-License-Identifier: MIT
// The transfer of a register-page board.
#pragma once

// Ends the process unless the image opens, holds at least one byte and fits
// the MCU; a pipe is left to the transfer, which alone can read it.
void qe_check_image(const char *path);

// Ends the process on a fatal image or boot-version error and otherwise
// returns whether the whole image was committed.
[[nodiscard]] bool qe_update_mcu(const char *path, bool test_mode);

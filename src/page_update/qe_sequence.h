// SPDX-License-Identifier: MIT
// Update of a register-page board: enter, transfer, leave.
#pragma once

// The three steps in order; true when the MCU took the whole image and
// every control-line command completed.
[[nodiscard]] bool qe_run(const char *image, bool test_mode);

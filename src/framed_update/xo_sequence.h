// SPDX-License-Identifier: MIT
// Update of a framed board: opening steps, transfer, closing steps.
#pragma once

// The pre-check (which reads the image and ends the process on a bad one),
// then the three steps in order; true when the MCU took the whole image and
// every control-line command completed.
[[nodiscard]] bool xo_run(const char *image, bool test_mode);

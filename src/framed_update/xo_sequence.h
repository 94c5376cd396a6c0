// SPDX-License-Identifier: MIT
// Update of a framed board: opening steps, transfer, closing steps.
#pragma once

// The first version probe, the download line, the trigger frame and its
// wait. Returns false when the trigger frame could not be written.
[[nodiscard]] bool xo_opening_steps(bool test_mode);
// Reset pulse, release, wait and the closing version probe.
void xo_closing_steps(bool test_mode);
// The pre-check (which reads the image and ends the process on a bad one),
// then the three steps in order; true when the MCU took the whole image.
[[nodiscard]] bool xo_run(const char *image, bool test_mode);

// SPDX-License-Identifier: MIT
// Update of a register-page board: enter, transfer, leave.
#pragma once

void qe_enter_sequence(bool test_mode);
void qe_leave_sequence(bool test_mode);
// The three steps in order; true when the MCU took the whole image.
[[nodiscard]] bool qe_run(const char *image, bool test_mode);

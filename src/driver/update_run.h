// SPDX-License-Identifier: MIT
// One update run: bus, the family's sequence, wrap-up. Returns the exit status.
#pragma once

int mcu_update_run(const char *image, bool test_mode);

// SPDX-License-Identifier: MIT
// The half-page writer of the register-page family.
#pragma once

#include <cstdint>

// Writes 32 bytes into the page window at `base`, one two-byte message each;
// 1 on success, else the negative result of the failed write.
[[nodiscard]] int qe_mcu_block_write(int base, const uint8_t *data, bool test_mode);

// Update of a register-page board: enter, transfer, leave.
// qe_update_mcu ends the process on a fatal image or boot-version error and
// otherwise returns whether the whole image was committed.
#pragma once

#include <cstdint>

void qe_enter_sequence(bool test_mode);
[[nodiscard]] bool qe_update_mcu(const char *path, bool test_mode);
void qe_leave_sequence(bool test_mode);

// Writes 32 bytes into the page window at `base`; 1 on success, else the
// negative result of the failed write.
[[nodiscard]] int qe_mcu_block_write(int base, const uint8_t *data, bool test_mode);

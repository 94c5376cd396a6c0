// The transfer of a register-page board.
#pragma once

// Ends the process on a fatal image or boot-version error and otherwise
// returns whether the whole image was committed.
[[nodiscard]] bool qe_update_mcu(const char *path, bool test_mode);

// SPDX-License-Identifier: MIT
// How the MCUs follow the control lines: the model's assumptions about the
// hardware, as sim/README.md states them. A reset pulse seen while
// mcu-download is asserted starts the boot loader, which runs until
// mcu-download is released; then the application runs. Held in reset an MCU
// answers nothing. A reset (a pulse, a power cut) loses every volatile
// register and update step; the flash keeps what was written.
#pragma once

#include <cstddef>

#include "state.h"

namespace mcusim {

// A "gpio w|c LINE" command reached the board.
void line_command(board_header &state, unsigned line, char level);
// Whether MCU `index` (of the table) acknowledges its address now.
bool mcu_answers(const board_header &state, unsigned index);
// The power goes: every line drops to released, each MCU loses its volatile
// state and comes up running its application when the power returns.
void board_power_cut(board_header &state);
// A board found with mcu-download held and every MCU in its boot loader, as
// after a reset pulse by hand (for clients that drive no lines).
void board_start_in_boot_loader(board_header &state);
// Why MCU `index` does not run the image its flash holds (held in reset, in
// its boot loader, not restarted since the flash was written); null when
// it does.
const char *mcu_not_running(const board_header &state, unsigned index);

} // namespace mcusim

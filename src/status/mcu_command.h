// SPDX-License-Identifier: MIT
// Device commands run through the system shell. Their exit status is not
// examined: the device's scripts report their own trouble. A command ended
// by SIGINT or SIGQUIT ends the tool by the same signal.
#pragma once

void mcu_run_command(const char *command);
// Pulse the MCU's reset line.
void mcu_reset_pulse();

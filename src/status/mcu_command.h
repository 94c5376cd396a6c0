// SPDX-License-Identifier: MIT
// Device commands run through the system shell. A command ended by signal N
// (seen as such, or reported by the shell as exit status 128 + N, N from 1
// to 64) did not run to its end; by SIGINT or SIGQUIT it ends the tool by
// the same signal. Other exit statuses are not examined: the device's
// scripts report their own trouble. A control-line command that did not
// complete (system() failed, a signal ended it, or the shell could not run
// it: 126, 127) is run again, as its line is then not set.
#pragma once

// Runs of a control-line command that does not complete, the first included.
constexpr int MCU_LINE_COMMAND_RUNS = 3;

// A progress command: run once, whatever becomes of it.
void mcu_run_command(const char *command);
// A "gpio w|c LINE" command: run until it completes, at most
// MCU_LINE_COMMAND_RUNS times; then "did not complete" is reported and it
// returns false.
[[nodiscard]] bool mcu_run_line_command(const char *command);
// Pulse the MCU's reset line: both commands run whatever the first did.
[[nodiscard]] bool mcu_reset_pulse();

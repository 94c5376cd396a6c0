// SPDX-License-Identifier: MIT
#include "mcu_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

void mcu_run_command(const char *command)
{
    // A log that captures our output and the command's together must read in order.
    fflush(stdout);
    const int status = system(command);
    // system() ignores SIGINT and SIGQUIT in the caller while the command
    // runs, so a Ctrl-C at the terminal ends only the command: end here by
    // the same signal, as a shell does.
    if (status != -1 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) {
        struct sigaction default_action = {}; // SIG_DFL, no flags
        sigaction(WTERMSIG(status), &default_action, nullptr);
        raise(WTERMSIG(status));
    }
}

void mcu_reset_pulse()
{
    mcu_run_command("gpio w mcu-reset");
    mcu_run_command("gpio c mcu-reset");
}

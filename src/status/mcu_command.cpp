// SPDX-License-Identifier: MIT
#include "mcu_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {

// True when the shell ran the command to its end, whatever its exit status.
bool run_once(const char *command)
{
    // A log that captures our output and the command's together must read in order.
    fflush(stdout);
    const int status = system(command);
    if (status == -1)
        return false;
    if (WIFSIGNALED(status)) {
        // system() ignores SIGINT and SIGQUIT in the caller while the command
        // runs, so a Ctrl-C at the terminal ends only the command: end here
        // by the same signal, as a shell does.
        const int sig = WTERMSIG(status);
        if (sig == SIGINT || sig == SIGQUIT) {
            struct sigaction default_action = {}; // SIG_DFL, no flags
            sigaction(sig, &default_action, nullptr);
            raise(sig);
        }
        return false;
    }
    // 126: found but not executable; 127: not found.
    return !(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}

} // namespace

void mcu_run_command(const char *command)
{
    run_once(command);
}

bool mcu_run_line_command(const char *command)
{
    for (int run = 0; run < MCU_LINE_COMMAND_RUNS; ++run)
        if (run_once(command))
            return true;
    fprintf(stderr, "Command '%s' did not complete\n", command);
    return false;
}

bool mcu_reset_pulse()
{
    const bool asserted = mcu_run_line_command("gpio w mcu-reset");
    const bool released = mcu_run_line_command("gpio c mcu-reset");
    return asserted && released;
}

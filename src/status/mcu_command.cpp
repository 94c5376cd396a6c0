// SPDX-License-Identifier: MIT
#include "mcu_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {

// A shell that forks its command (dash, bash) reports the command's death
// by signal N as exit status 128 + N; one that execs it (busybox ash) dies
// of it itself. Either way the command did not run to its end.
constexpr int SHELL_SIGNAL_BASE = 128;
constexpr int SHELL_SIGNAL_LAST = 64;

// True when the shell ran the command to its end, whatever its exit status.
bool run_once(const char *command)
{
    // A log that captures our output and the command's together must read in order.
    fflush(stdout);
    const int status = system(command);
    if (status == -1)
        return false;
    int sig = 0;
    if (WIFSIGNALED(status)) {
        sig = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // 126: found but not executable; 127: not found.
        if (code == 126 || code == 127)
            return false;
        if (code <= SHELL_SIGNAL_BASE || code > SHELL_SIGNAL_BASE + SHELL_SIGNAL_LAST)
            return true;
        sig = code - SHELL_SIGNAL_BASE;
    }
    // system() ignores SIGINT and SIGQUIT in the caller while the command
    // runs, so a Ctrl-C at the terminal ends only the command: end here by
    // the same signal, as a shell does.
    if (sig == SIGINT || sig == SIGQUIT) {
        struct sigaction default_action = {}; // SIG_DFL, no flags
        sigaction(sig, &default_action, nullptr);
        raise(sig);
    }
    return false;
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

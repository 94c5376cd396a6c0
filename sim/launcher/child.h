// SPDX-License-Identifier: MIT
// Running the program under the launcher: its own process group, which a
// timeout kills whole (and the keeper, should the launcher die), the
// terminal handed over as a shell would, and signals sent to the launcher
// passed on to it.
#pragma once

#include <csignal>
#include <string>
#include <vector>

struct outcome {
    enum { exited, signalled, timed_out, not_run, not_hidden } how;
    int code; // exit status, signal number, or the errno of the exec
    std::string why = {}; // not_hidden: what the host's devices are exposed to
};

// Runs `program` with `env`, killing it after `timeout` real seconds (0:
// never); the program starts with the signal mask `program_mask`, tells
// the keeper its process group through `keeper_channel` (keeper.h), and
// dies with the launcher.
outcome run_program(const std::vector<std::string> &program, const std::vector<std::string> &env, double timeout,
                    const sigset_t &program_mask, int keeper_channel);

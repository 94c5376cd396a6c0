// SPDX-License-Identifier: MIT
// The tool's scenarios on the virtual device, typed: a case names its
// board (the family, the models' options beyond the board's text, the
// image), how each side sets the scenario up, and its script, whose runs of
// the tool are tool_calls: their redirections and kept statuses are written
// in one place (vm_cases.cpp). A case becomes a scenario's folder for the
// guest and a script for the simulated board (vm_run.h).
#pragma once

#include <string>
#include <vector>

#include "family.h"

namespace vm {

// How a scenario's script is set up on each side.
enum class setup {
    plain,
    no_bus,      // the virtual device's adapter unloaded; the board's --no-bus
    driver_bound // at24 bound at the framed MCU's address on the virtual device; a refused address on the board
};

struct vm_case {
    const char *name;
    const scenario::family *f;      // the board's family; null: a bench bus with both MCUs
    std::vector<std::string> board; // mcusim options both sides share beyond the board's text (models, faults)
    scenario::bytes image;          // as image.bin; empty: none
    std::string script;             // POSIX sh; $MCUFLASH is the tool, output goes to $RESULT
    setup how = setup::plain;
    std::string vm_script = "";             // when the virtual device plays it otherwise (real time)
    std::vector<std::string> sim_only = {}; // the same on the board, by its own means
};

// Where a command's output goes: $RESULT/out and err, or a stream closed.
extern const std::string to_out, to_err, closed_in, closed_out, closed_err;

// One run of the tool in a script.
struct tool_call {
    std::string image = "image.bin"; // its argument
    bool dry_run = false;            // --test
    std::string hook = "";           // MCUSIM_STANDIN_RUN: NAME:N:COMMAND, a shell command at a call of NAME
    bool own_session = false;        // setsid: a signal to its process group reaches it and its commands alone
    std::string in = "";             // its stdin's redirection, if any
    std::string out = to_out;        // its stdout's
    std::string err = to_err;        // its stderr's
};
std::string command(const tool_call &call);
// The exit status, or statuses ("$first $?"), into $RESULT/status.
std::string status_kept(const std::string &statuses = "$?");
// The run, then its status kept.
std::string ran(const tool_call &call = {});

// The guest's /bin/sh for a scenario, and the simulated board's shell for it.
struct system_shell {
    const char *name;      // as the guest's system_shell helper takes it
    const char *sim_shell; // --shell=PATH
};
extern const system_shell dash, ash;

// The scenarios held to the simulated board; those cut short and retried,
// and those held to their outcome, where real time decides what happens.
const std::vector<vm_case> &cases();
const std::vector<vm_case> &retry_cases();
const std::vector<vm_case> &held_cases();

// The scenarios whose commands' signal masks are checked: their guest
// records the masks of each call.
extern const std::vector<std::string> audience_gone;

} // namespace vm

// SPDX-License-Identifier: MIT
// What a run of vm_tests plays with and how it sees a scenario: the
// guest's architecture and builds (from the environment), the C libraries'
// words, a case's folder for the guest, and what each side, the virtual
// device and the simulated board, saw of it in common terms.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "libc_words.h"
#include "vm_case.h"

namespace vm {

// A setting of the environment, or the fallback when it is unset or empty.
std::string from_environment(const char *name, const char *fallback);
// VM_ARCH: the guest's architecture (amd64 unless an armhf build is played).
const std::string &arch();
// The run's folder: VM_WORK_DIR/ARCH, or, for a tool of another C library
// (VM_TOOL_PROBE), named after its probe's file.
const std::filesystem::path &work_dir();

// VM_TOOL_PROBE: what the probe built with the tool's toolchain printed
// (build-libc/probes/NAME.txt); VM_BOARD_PROBE: the same for the board
// side's glibc build. Unset: the tool is a glibc build like the board's.
const libc_words::probe &tool_libc();
const libc_words::probe &board_libc();
// What the board side's glibc build wrote to stderr and the log, in the
// words of the tool's C library.
libc_words::words in_tool_words(const std::string &err, const std::vector<std::string> &log = {});

// VM_SCENARIOS: the names of the scenarios the guests play (blank or comma
// separated); unset, all of them.
std::vector<std::string> scenarios_wanted();
bool played(const std::string &name);

// The options of a scenario's board: its text, and the rest.
std::vector<std::string> board_options(const vm_case &c);
// The report's line for the family's MCU.
std::string flash_of(const std::vector<std::string> &report, const scenario::family &f);
// The run's elapsed seconds as N (real time differs from virtual time);
// *seconds gets them.
std::string without_elapsed(std::string out, long *seconds);
// What the scenario costs an armhf guest, in seconds, as the models have it.
long cost_guess(const vm_case &c);

std::string quoted(const std::string &text);
void write_file(const std::filesystem::path &path, const std::string &text);
// DIR/run.sh and the files it needs, for the guest's runner.
void write_vm_scenario(const vm_case &c, const std::filesystem::path &dir);

// What one side saw of a scenario, in common terms.
struct side {
    std::string out, err, status;
    std::vector<std::string> wire;
    std::vector<std::string> commands; // each call as "NAME [ARG]..."
    std::vector<std::string> log;      // "daemon.notice TEXT"
    std::string lines;
    std::vector<std::string> flash;
};
// The guest's results of the scenario (work_dir()/results/NAME).
side vm_side(const vm_case &c);
// The same scenario played on the simulated board now.
side sim_side(const vm_case &c);

} // namespace vm

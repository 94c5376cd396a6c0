// SPDX-License-Identifier: MIT
// What every run under injected bus faults must show, and the comparison of
// a run with the ending its family's model gives. Shared by the fault sweep,
// the seeded random runs and the family tables of the scenario tests.
#pragma once

#include <string>
#include <vector>

#include "expect.h"
#include "family.h"

namespace invariant {

// A bus operation as the transcript shows it and as --fail counts it.
struct bus_op {
    std::string kind;
    int selector = -1;
    std::string line;
};
std::vector<bus_op> bus_ops(const scenario::run_result &r);

// The run ended by itself (no signal, sanitizer report or timeout), no
// byte reached the bus outside the i2c-dev calls, and status 0 comes with a
// flash that holds the image, status 1 with one that does not.
void expect_sound(const scenario::run_result &r, const scenario::family &f, const std::string &name);

// No rendering of the build's upgrade key on either stream, in any form a
// program might print it.
void expect_key_hidden(const scenario::run_result &r, const std::string &name);

// The sound ending that `want` spells out, events and all (`got_events`:
// the run's transcript in the model's terms).
void expect_ending(const scenario::run_result &r, const scenario::family &f, const std::vector<std::string> &got_events,
                   const scenario::expected &want, const std::string &name);

} // namespace invariant

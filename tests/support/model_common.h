// SPDX-License-Identifier: MIT
// Pieces the two run models share: formatting, and what one progress
// report puts on stdout and in the transcript.
#pragma once

#include <cstddef>
#include <string>

#include "expect.h"
#include "family.h"

namespace model_common {

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...);

void progress(scenario::expected &e, size_t percent);

// The bus opening at the family's MCU (the run's status 1 until it ends
// well, no line driven, its flash untouched). False when a fault ends the
// run there, with the two messages of a device that does not open or of an
// address refused.
bool bus_opens(scenario::expected &e, scenario::fault_counter &faults, const scenario::family &f);

} // namespace model_common

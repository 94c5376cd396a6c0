// Pieces the two run models share: formatting, and what one progress
// report puts on stdout and in the transcript.
#pragma once

#include <cstddef>
#include <string>

#include "expect.h"

namespace model_common {

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...);

void progress(scenario::expected &e, size_t percent);

// The two messages of a bus device that does not open or an address refused.
std::string bus_open_failure(bool open, int address, const scenario::error_code &error);

} // namespace model_common

// SPDX-License-Identifier: MIT
// The launcher's own output files (--vcd and its session, --timeline,
// --dump-flash): created empty before the program runs, so that a run is
// never wasted on an output that cannot be written, and only as regular
// files: a FIFO would hold the launcher until someone reads it, a device
// would take what nobody reads back.
#pragma once

#include <string>

// Throws usage_error: "--vcd: cannot write 'FILE': is a FIFO, not a regular file".
void create_output(const std::string &option, const std::string &path);

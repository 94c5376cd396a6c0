// SPDX-License-Identifier: MIT
// What keeps a program run by the launcher off the host's real hardware:
// the simulator's library must be loadable into it, and, where the kernel
// lets an unprivileged process have its own mounts, the host's bus devices
// and build information are harmless stand-ins in the program's view.
#pragma once

#include <string>

// Why the library at `library` would not be loaded into `program` (a path,
// or a name looked up on PATH), or an empty text when it would be.
std::string preload_mismatch(const std::string &program, const std::string &library);

// In the child, before it runs the program: hides /dev/i2c-* and the
// build-information file behind /dev/null where namespaces are available.
// Returns why it could not while one of them exists, or an empty text.
std::string hide_host_devices();

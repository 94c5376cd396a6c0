// SPDX-License-Identifier: MIT
// Commands the documents tell an integrator to type, taken from them as they
// stand there, and the examples beside them, so that a test runs what a
// reader would.
#pragma once

#include <string>

namespace documented {

// A file of the source tree, by its path there: "examples/swupdate/flash-mcu.sh".
std::string source_path(const std::string &relative);

// The way to wait for the bus: the README's one line that starts with
// "flock ", also a .Dl line of mcuflash.8 (empty when the two disagree or
// there is none). It flashes the image "fw.bin".
std::string bus_wait();

// A POSIX sh script, in the virtual device's scenario terms ($MCUFLASH the
// tool, results in $RESULT, image.bin in the working folder), that plays
// `command` while a flash started by the same command holds the bus (its
// first gpio call lasts 2 s): status "FIRST SECOND", the second's stdout
// and stderr, then the first's stderr.
std::string bus_wait_script(const std::string &command);

} // namespace documented

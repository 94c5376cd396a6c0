// SPDX-License-Identifier: MIT
// What the virtual device's scenarios prove beyond running to their end.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "vm_case.h"

namespace vm {

// The guest's run of a scenario of cases() held to the simulated board's:
// the output, the status, the wire, the commands, the log, the lines and
// the flash, all but the count of real seconds.
void same_as_the_simulated_board(const vm_case &c);

// What a scenario proves of its own (the full flashes, the kernel's
// answers, a cut-short flash retried...), by the scenario's name; a name
// may have several.
using check = std::function<void(const vm_case &)>;
using check_table = std::multimap<std::string, check>;
const check_table &checks();

} // namespace vm

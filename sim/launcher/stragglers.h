// SPDX-License-Identifier: MIT
// What of a run outlives its program: a process that left the program's
// group ('setsid mcuflash img &') is not ended by a signal to the group and
// would go on writing the board once the launcher had read it, reported on
// it and let go of a kept board's lock. The launcher therefore adopts every
// orphan of the run (a child subreaper) and ends them all with the program.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Makes the launcher the parent of every orphan of the processes it starts
// from now on (PR_SET_CHILD_SUBREAPER). Throws setup_error.
void adopt_orphans();

// Kills every descendant of the launcher but `spare` (the keeper) and waits
// until they are gone, reaping those it adopted; returns the names of
// those that were still running, sorted ("mcuflash", "sleep (2)").
std::vector<std::string> end_descendants(pid_t spare);

// The report's line for them: "still running when the program ended,
// killed: mcuflash"; empty when there were none.
std::string stragglers_line(const std::vector<std::string> &names);

// SPDX-License-Identifier: MIT
// The family table names each family's update sequence; the board-text
// target only searches texts, so these stand in for the sequences and
// keep the rest of the tool out of it.
#include <cstdlib>

#include "qe_sequence.h"
#include "xo_sequence.h"

bool qe_run(const char *, bool)
{
    abort();
}

bool xo_run(const char *, bool)
{
    abort();
}

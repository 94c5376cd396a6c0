// SPDX-License-Identifier: MIT
// Signals and the power cut, struck at a chosen point of the run.
#pragma once

#include <cstdint>

#include "board/settings.h"

namespace mcusim {

// The run reached the `count`th point of `kind`: the signals due there are
// sent, and a power cut due there ends the program at once.
void point_reached(point_kind kind, uint64_t count);

} // namespace mcusim

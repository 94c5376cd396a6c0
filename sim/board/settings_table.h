// SPDX-License-Identifier: MIT
// The table of the board's settings (setting.h), which the launcher's
// options and --help and the library's reading of its variables both come
// from.
#pragma once

#include <span>

#include "setting.h"
#include "settings.h"

namespace mcusim {

// The board's own rows, in --help's order; the models' (mcu_model::options)
// follow the "Board" section's.
std::span<const board_setting> board_settings();
// The board's or a model's row of that option; null when there is none.
const board_setting *setting_named(const char *name);
// Whether a row is one of a model's (its value may need the image).
bool is_model_setting(const board_setting &row);

// The settings the library is reading, for the rows' `apply` (settings.cpp
// owns them).
sim_settings &settings_in_reading();

} // namespace mcusim

// SPDX-License-Identifier: MIT
#include "mcu_families.h"

#include "mcu_types.h"
#include "qe_sequence.h"
#include "xo_sequence.h"

namespace {

// Searched in this order: the first text found wins, so "board: qe" beats
// "board: xo" wherever the two stand in the file.
constexpr mcu_family families[] = {
    {BOARD_QE, {"board: qe", nullptr}, 0x51, qe_run},
    {BOARD_XO, {"board: xo", "board: vantor"}, 0x50, xo_run},
};

} // namespace

std::span<const mcu_family> mcu_families()
{
    return families;
}

const mcu_family *mcu_family_of(int family)
{
    for (const mcu_family &row : families)
        if (row.family == family)
            return &row;
    return nullptr;
}

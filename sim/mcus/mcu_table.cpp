// SPDX-License-Identifier: MIT
// The table of MCU models a board can carry.
#include "board/mcu_model.h"
#include "board/state.h"

#include <iterator>

namespace mcusim {

extern const mcu_model page_loader_model;
extern const mcu_model framed_loader_model;

namespace {

// In the order the tool searches the board texts.
constinit const mcu_model *const models[] = {&page_loader_model, &framed_loader_model};
static_assert(std::size(models) <= MAX_MODELS, "the board state has room for MAX_MODELS");

} // namespace

std::span<const mcu_model *const> mcu_models()
{
    return models;
}

} // namespace mcusim

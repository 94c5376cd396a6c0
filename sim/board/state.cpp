// SPDX-License-Identifier: MIT
// Layout of the board state: the header, then each model's area in the
// order of the table, each aligned for any plain data.
#include "state.h"

#include "mcu_model.h"

#include <cstring>

namespace mcusim {
namespace {

constexpr size_t ALIGN = 16;

constexpr size_t aligned(size_t n)
{
    return (n + ALIGN - 1) / ALIGN * ALIGN;
}

size_t area_offset(unsigned index)
{
    size_t offset = aligned(sizeof(board_header));
    for (unsigned i = 0; i < index; ++i)
        offset += aligned(mcu_models()[i]->state_size);
    return offset;
}

} // namespace

size_t board_state_size()
{
    return area_offset(static_cast<unsigned>(mcu_models().size()));
}

void board_state_init(void *memory)
{
    const size_t size = board_state_size();
    memset(memory, 0, size);
    auto *state = static_cast<board_header *>(memory);
    state->magic = STATE_MAGIC;
    state->size = static_cast<uint32_t>(size);
    for (char &line : state->lines)
        line = LINE_NEVER;
    for (unsigned i = 0; i < mcu_models().size(); ++i) {
        mcu_models()[i]->power_on(model_area(state, i));
        state->mode[i] = MODE_APPLICATION;
    }
}

void board_state_new_run(board_header *state)
{
    state->loaded = 0;
    state->elapsed_ns = 0;
    state->set_back_s = 0;
    state->waits = 0;
    state->transfers = 0;
    state->line_commands = 0;
    state->power_cut = 0;
    state->outside_bytes = 0;
    state->bus_lock_pid = 0; // a lock dies with its run
    memset(state->fault_seen, 0, sizeof state->fault_seen);
}

board_header *board_state_check(void *memory, size_t size)
{
    auto *state = static_cast<board_header *>(memory);
    if (size != board_state_size() || state->magic != STATE_MAGIC || state->size != size)
        return nullptr;
    return state;
}

void *model_area(board_header *state, unsigned index)
{
    return reinterpret_cast<unsigned char *>(state) + area_offset(index);
}

const void *model_area(const board_header *state, unsigned index)
{
    return reinterpret_cast<const unsigned char *>(state) + area_offset(index);
}

} // namespace mcusim

// SPDX-License-Identifier: MIT
// Layout of the board state: the header, then each model's area in the
// order of the table, each aligned for any plain data.
#include "state.h"

#include "mcu_model.h"

#include <cstdio>
#include <cstring>

namespace mcusim {
namespace {

// Builds, resets and validates the single block of memory that holds the whole board. Every offset
// is computed from the model table through area_offset, so the total size, the initialiser and
// both model_area overloads agree only while the table keeps its order and its state sizes.
// board_state_init makes a new block, and board_state_new_run prepares a block for another run
// without touching the device. board_state_check tests a block already in memory, while
// board_state_accept tests the bytes of a file and words the reason for a refusal.
constexpr size_t ALIGN = 16;

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
constexpr size_t aligned(size_t n)
{
    return (n + ALIGN - 1) / ALIGN * ALIGN;
}

// Adds the rounded header and the areas before `index`. The model count itself is a valid index:
// it gives the end of the last area, which is the size of the whole state.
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
    memcpy(state->magic, STATE_MAGIC, sizeof STATE_MAGIC);
    state->format = STATE_FORMAT;
    state->size = static_cast<uint32_t>(size);
    for (char &line : state->lines)
        line = LINE_NEVER;
    for (unsigned i = 0; i < mcu_models().size(); ++i) {
        mcu_models()[i]->power_on(model_area(state, i));
        state->mode[i] = MODE_APPLICATION;
    }
}

// The family, modes, started_writes and model areas also stay as they are. Counting restarts at 0,
// so a point such as "wait:3" means the third wait of this run.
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
    // The size is compared first, so a block that is too short is refused before any header field
    // is read.
    if (size != board_state_size() || memcmp(state->magic, STATE_MAGIC, sizeof STATE_MAGIC) != 0 ||
        state->format != STATE_FORMAT || state->size != size)
        return nullptr;
    return state;
}

bool board_state_accept(const void *bytes, size_t size, char *why, size_t why_size)
{
    const size_t want = board_state_size();
    const auto *raw = static_cast<const unsigned char *>(bytes);
    // The leading fields as the file has them, whatever its length.
    constexpr size_t NAMED = sizeof STATE_MAGIC + 2 * sizeof(uint32_t);
    uint32_t format = 0, declared = 0;
    // Below 16 bytes (8 of magic and two 4-byte fields) both values stay 0, and the NAMED test
    // below refuses the file.
    if (size >= NAMED) {
        memcpy(&format, raw + sizeof STATE_MAGIC, sizeof format);
        memcpy(&declared, raw + sizeof STATE_MAGIC + sizeof format, sizeof declared);
    }
    if (size == 0) {
        snprintf(why, why_size, "is empty: not a board state (only a missing file is a new board)");
        return false;
    }
    if (size < NAMED || memcmp(raw, STATE_MAGIC, sizeof STATE_MAGIC) != 0) {
        snprintf(why, why_size, "is not a board state of this mcusim (format %u, %zu bytes)", STATE_FORMAT, want);
        return false;
    }
    // The format is judged before the sizes, so a file of another format is reported as such and
    // not as cut short or too long.
    if (format != STATE_FORMAT) {
        snprintf(why, why_size, "was kept by another mcusim (format %u; this one keeps format %u): remove it to start a new board",
                 format, STATE_FORMAT);
        return false;
    }
    if (declared != want) {
        snprintf(why, why_size, "holds a board state of %u bytes, and this mcusim's have %zu: remove it to start a new board",
                 declared, want);
        return false;
    }
    if (size < want) {
        snprintf(why, why_size, "is cut short: %zu of a board state's %zu bytes", size, want);
        return false;
    }
    if (size > want) {
        snprintf(why, why_size, "is longer than a board state of this mcusim (%zu bytes)", want);
        return false;
    }
    // Copied out because `bytes` need not be aligned for a board_header. The size equals `want` by
    // now, so the header is there in full.
    board_header head;
    memcpy(&head, raw, sizeof head);
    const unsigned models = static_cast<unsigned>(mcu_models().size());
    for (unsigned id = 0; id < LINE_COUNT; ++id) {
        const char c = head.lines[id];
        if (c != LINE_NEVER && c != LINE_ASSERTED && c != LINE_RELEASED) {
            snprintf(why, why_size, "holds a damaged board state: line %s is 0x%02x", LINE_NAMES[id],
                     static_cast<unsigned char>(c));
            return false;
        }
    }
    for (unsigned i = 0; i < models; ++i) {
        if (head.mode[i] != MODE_APPLICATION && head.mode[i] != MODE_BOOT_LOADER) {
            snprintf(why, why_size, "holds a damaged board state: the MCU at 0x%02x is in mode 0x%02x",
                     mcu_models()[i]->address, head.mode[i]);
            return false;
        }
    }
    // The family is a table index plus 1, so the model count itself is valid: with two models 0, 1
    // and 2 pass and 3 is refused. Code that indexes the table with family - 1 relies on this.
    if (head.family > models) {
        snprintf(why, why_size, "holds a damaged board state: family 0x%02x", head.family);
        return false;
    }
    return true;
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

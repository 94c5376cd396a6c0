// SPDX-License-Identifier: MIT
// The control lines' effect on the MCUs (line_rules.h).
#include "line_rules.h"

#include "mcu_model.h"

#include "shared/sim_names.h"

namespace mcusim {
namespace {

// Turns changes of the control lines and power cuts into each MCU's mode and volatile state, all
// kept in the board header. line_command acts on edges: asserting reset clears the volatile state,
// releasing it picks what each MCU runs. start notes the flash write count when an application
// begins, and mcu_not_running compares that note with the current count.
bool held_in_reset(const board_header &state)
{
    return state.lines[LINE_RESET] == LINE_ASSERTED;
}

void lose_volatile_state(board_header &state)
{
    for (unsigned i = 0; i < mcu_models().size(); ++i)
        mcu_models()[i]->reset(model_area(&state, i));
}

// An MCU starts running `mode`; an application runs what the flash holds now.
void start(board_header &state, unsigned i, mcu_mode mode)
{
    state.mode[i] = mode;
    // A boot loader start leaves the count alone: mcu_not_running reports that mode before it
    // compares counts.
    if (mode == MODE_APPLICATION)
        state.started_writes[i] = mcu_models()[i]->flash_writes(model_area(&state, i));
}

} // namespace

void line_command(board_header &state, unsigned line, char level)
{
    // The old level must be read before it is overwritten; a command that repeats the current
    // level is counted but changes nothing else.
    const bool was = state.lines[line] == LINE_ASSERTED;
    const bool now = level == LINE_ASSERTED;
    state.lines[line] = level;
    ++state.line_commands;
    if (line == LINE_RESET && !was && now) {
        lose_volatile_state(state);
    } else if (line == LINE_RESET && was && !now) {
        // Sampled when reset is released, so download may be asserted before or during the pulse.
        const bool download = state.lines[LINE_DOWNLOAD] == LINE_ASSERTED;
        for (unsigned i = 0; i < mcu_models().size(); ++i)
            start(state, i, download ? MODE_BOOT_LOADER : MODE_APPLICATION);
    } else if (line == LINE_DOWNLOAD && was && !now && !held_in_reset(state)) {
        // The boot loader hands over to the application.
        for (unsigned i = 0; i < mcu_models().size(); ++i) {
            // An MCU that already runs its application is not reset by this edge.
            if (state.mode[i] != MODE_BOOT_LOADER)
                continue;
            mcu_models()[i]->reset(model_area(&state, i));
            start(state, i, MODE_APPLICATION);
        }
    }
}

bool mcu_answers(const board_header &state, unsigned index)
{
    if (held_in_reset(state))
        return false;
    return state.mode[index] == MODE_BOOT_LOADER || mcu_models()[index]->application_answers;
}

void board_power_cut(board_header &state)
{
    // Set directly, not through line_command, so line_commands does not advance and no edge is
    // acted on.
    for (char &line : state.lines)
        line = LINE_RELEASED;
    lose_volatile_state(state);
    for (unsigned i = 0; i < mcu_models().size(); ++i)
        start(state, i, MODE_APPLICATION);
}

void board_start_in_boot_loader(board_header &state)
{
    state.lines[LINE_DOWNLOAD] = LINE_ASSERTED;
    for (unsigned i = 0; i < mcu_models().size(); ++i)
        state.mode[i] = MODE_BOOT_LOADER;
}

const char *mcu_not_running(const board_header &state, unsigned index)
{
    if (held_in_reset(state))
        return "the MCU is held in reset";
    if (state.mode[index] == MODE_BOOT_LOADER)
        return "the MCU is left in its boot loader";
    // Started at 3 writes with the flash now at 5, the MCU still runs the earlier image.
    if (state.started_writes[index] != mcu_models()[index]->flash_writes(model_area(&state, index)))
        return "the MCU was not reset since the flash was written";
    return nullptr;
}

} // namespace mcusim

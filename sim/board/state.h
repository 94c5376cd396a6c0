// SPDX-License-Identifier: MIT
// The simulated board's state: what every part of the board shares (clock,
// control lines, fault counters) in a fixed header, followed by one area per
// MCU model, laid out in the order of the model table.
//
// The launcher creates it in a file that every process of the run maps
// shared, so a shell script's successive i2cset/i2cget calls see one board,
// and the launcher reads the outcome even after a crash or _exit. A board
// kept with --state is that file itself: the flash is written through as
// the MCU commits it. Plain data only, so the preload library, the launcher
// and the responder all use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/sim_names.h"

namespace mcusim {

// A state names itself, so that a file kept with --state is one: the
// bytes a run maps are the bytes the file holds.
constexpr char STATE_MAGIC[8] = {'M', 'C', 'U', 'S', 'I', 'M', 'B', 'D'};
// Raised whenever the layout of board_header or of a model's state changes.
// Format 1 kept a 16-byte file header of its own in front of the state.
constexpr uint32_t STATE_FORMAT = 2;
constexpr unsigned MAX_FAULTS = 32;
constexpr unsigned MAX_MODELS = 4;

// What an MCU runs, as the control lines left it (see line_rules.h); held
// in reset it is neither, whatever this says.
enum mcu_mode : uint8_t { MODE_APPLICATION, MODE_BOOT_LOADER };

struct board_header {
    char magic[8];        // STATE_MAGIC
    uint32_t format;      // STATE_FORMAT
    uint32_t size;        // of the whole state, model areas included
    uint32_t loaded;      // processes that loaded the board (the library marks itself)
    int32_t bus_lock_pid; // the process holding flock() on the bus, 0 when none
    int64_t elapsed_ns;   // virtual time passed through waits
    int64_t set_back_s;   // calendar seconds taken back by clock set-backs
    uint64_t waits;       // waits so far, for the set-backs and swaps
    uint64_t transfers;   // bus transactions so far, for the power cut and signals
    uint64_t line_commands; // control-line commands so far
    uint32_t power_cut;   // the run ended in a power cut
    // Bytes that reached a bus descriptor outside the i2c-dev calls; 32 bits,
    // as 32-bit targets (mipsel) add 64-bit atomics only through libatomic.
    uint32_t outside_bytes;
    char lines[LINE_COUNT];
    // The board's family: 1 + the table index of its MCU model, 0 until a
    // run's build information named one.
    uint8_t family;
    uint8_t mode[MAX_MODELS];        // mcu_mode of each model, in table order
    // Each model's flash_writes() when its application last started: the
    // application runs the image that the flash held then.
    uint32_t started_writes[MAX_MODELS];
    uint32_t fault_seen[MAX_FAULTS]; // operations each fault rule has matched
};

// The launcher (a host program) and the library (maybe a 32-bit guest's)
// map one state: no field may depend on a target's padding.
static_assert(LINE_COUNT + 1 + MAX_MODELS == 8 && offsetof(board_header, elapsed_ns) % 8 == 0 &&
                  offsetof(board_header, started_writes) % 4 == 0 && sizeof(board_header) % 8 == 0,
              "board_header is laid out the same on every target");

// Size of the whole state for the models in the table.
size_t board_state_size();
// Fills a fresh state of board_state_size() bytes: lines never driven,
// every model in its power-on state (erased flash, application running).
void board_state_init(void *state);
// The run's own counters zeroed, the device (flash, MCU state, lines) kept:
// a board that a state file carried over from an earlier run.
void board_state_new_run(board_header *state);
// The header of a state, if its magic, format and size fit this build.
board_header *board_state_check(void *state, size_t size);
// Whether `size` bytes read from a kept file are a sound board state of
// this build: the right name, format and size, and every line, mode and
// family one the board knows. A missing file is a new board; an empty one
// is refused like any other. On refusal `why` completes "FILE ...", e.g.
// "is empty: not a board state".
bool board_state_accept(const void *bytes, size_t size, char *why, size_t why_size);

// The area of model `index` (of the table) in a state.
void *model_area(board_header *state, unsigned index);
const void *model_area(const board_header *state, unsigned index);

} // namespace mcusim

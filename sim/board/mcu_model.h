// SPDX-License-Identifier: MIT
// The socket an MCU model plugs into: what the board needs of every model,
// and the table of the models it carries (its rows: sim/mcus/mcu_table.cpp).
// The board core reaches the MCUs only through this; the models, the
// preload library, the launcher and the virtual device's responder all use
// it, and none of it allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mcu_event.h"
#include "mcu_steps.h"
#include "setting.h"

namespace mcusim {

struct flash_verdict;

// One way an operation is counted by the fault rules; selector -1 = none.
struct fault_probe {
    const char *kind;
    int selector;
};

// The image that a flash is judged against, as far as the launcher read it.
struct launch_image {
    bool known;
    const uint8_t *bytes; // the first `held` bytes
    size_t held;
    size_t size;          // the whole file's
};

// A number of the model's protocol, as a protocol decoder names it (the
// decoder's tables are generated from these: sim/tables/mcusim_tables.cpp).
struct protocol_constant {
    const char *name;  // "REG_PAGE_NO"
    unsigned value;
    const char *words; // what a decoder calls it ("Page Number"), or null
};

constexpr unsigned MAX_WRITE_PROBES = 2;

struct mcu_model {
    const char *name;           // "register-page boot loader"
    const char *family;         // the boards' family: "qe"
    uint8_t address;
    const char *board_texts[2]; // build-information texts of the boards that carry it
    size_t state_size;
    void (*power_on)(void *state); // a fresh state: erased flash
    // A reset: every volatile register and update step is lost, the flash
    // (and what the board records of it) stays.
    void (*reset)(void *state);
    // Writes to the flash so far (commits, blocks), never reset.
    uint32_t (*flash_writes)(const void *state);
    // The flash's flash_size bytes, as written so far (erased bytes 0xFF).
    const uint8_t *(*flash)(const void *state);
    bool application_answers; // the application acknowledges the address too
    // How a write message counts for the fault rules (a register read, the
    // address byte and the read joined, counts as read/REG on every model):
    // fills at most MAX_WRITE_PROBES probes and returns how many.
    unsigned (*classify_write)(const uint8_t *data, size_t len, fault_probe *probes);
    // A write message; `register_select` when a read of this MCU follows it
    // in the same transaction.
    void (*write)(void *state, const uint8_t *data, size_t len, bool register_select);
    void (*read)(void *state, uint8_t *buf, size_t len);
    // The verdict on its flash against `image` (board/verdict.h): the kind,
    // the reason and what is written, into `out`, which comes with its
    // address set and nothing judged yet. `not_held` (or null) says why an
    // image the flash holds does not count (the MCU does not run it, say):
    // it stands as the reason where the flash would hold the image.
    void (*judge)(const void *state, const launch_image &image, const char *not_held, flash_verdict &out);
    // An event in the logs' words, after "mcu 0x51 ": "commit page 3".
    void (*event_words)(const mcu_event &event, char *out, size_t size);
    const char *const *fault_kinds; // kinds of its own, beyond the bus's
    unsigned fault_kind_count;
    const board_setting *options; // its own settings (section "Board", for_mcus), as the board's
    unsigned option_count;
    size_t flash_size;
    const flash_face *face; // its flash and its transfers as the traces draw them
    const protocol_constant *constants;
    unsigned constant_count;
};

// Every model, in the order of the table (the tool's search order of the
// board texts, and the report's order).
std::span<const mcu_model *const> mcu_models();
const mcu_model *model_at(unsigned address);
// The index of a model in the table.
unsigned model_index(const mcu_model *model);
// The largest flash of any model.
size_t largest_flash();
// The models that the build-information text names; null when it names none.
const mcu_model *model_of_board(const char *board_text, size_t len);
} // namespace mcusim

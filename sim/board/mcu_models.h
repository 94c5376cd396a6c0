// SPDX-License-Identifier: MIT
// The MCUs a board can carry, one row each in the table of mcu_models.cpp,
// and the bus that hands them I2C messages as the wire carries them: an
// SMBus read-byte-data is a one-byte write and a one-byte read joined by a
// repeated start, and a write-byte-data is the same two bytes as a plain
// two-byte write. The preload library, the launcher and the virtual
// device's responder all use these models; none of this allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "faults.h"

namespace mcusim {

constexpr uint16_t I2C_MESSAGE_READ = 0x0001; // I2C_M_RD

struct i2c_message {
    uint16_t address;
    uint16_t flags; // I2C_M_* as the kernel passes them
    uint8_t *buf;
    uint16_t len;
};

struct transfer_outcome {
    int error; // 0 or an errno
    bool late; // the answer comes only after the bus has given up waiting
};

// The image that a flash is judged against, as far as the launcher read it.
struct launch_image {
    bool known;
    const uint8_t *bytes; // the first `held` bytes
    size_t held;
    size_t size;          // the whole file's
};

// One setting of a model: a launcher option and the variable that carries it.
struct model_option {
    const char *name; // "--mcu-version"
    const char *arg;  // "LIST"
    const char *help; // for --help
    const char *env;  // "MCUSIM_VERSION"
    bool repeatable;  // the values of several uses are joined with ','
    // Turns the option's value into the variable's, in `out`; returns false
    // with the reason in `out` when the value will not do.
    bool (*to_setting)(const char *value, const launch_image &image, char *out, size_t size);
};

constexpr unsigned MAX_WRITE_PROBES = 2;

struct mcu_model {
    const char *name;           // "register-page boot loader"
    uint8_t address;
    const char *board_texts[2]; // build-information texts of the boards that carry it
    size_t state_size;
    void (*power_on)(void *state); // a fresh state: erased flash
    // A reset: every volatile register and update step is lost, the flash
    // (and what the board records of it) stays.
    void (*reset)(void *state);
    // Writes to the flash so far (commits, blocks), never reset.
    uint32_t (*flash_writes)(const void *state);
    bool application_answers; // the application acknowledges the address too
    void (*configure)();           // reads its own settings from the environment
    // How a write message counts for the fault rules (a register read, the
    // address byte and the read joined, counts as read/REG on every model):
    // fills at most MAX_WRITE_PROBES probes and returns how many.
    unsigned (*classify_write)(const uint8_t *data, size_t len, fault_probe *probes);
    // A write message; `register_select` when a read of this MCU follows it
    // in the same transaction.
    void (*write)(void *state, const uint8_t *data, size_t len, bool register_select);
    void (*read)(void *state, uint8_t *buf, size_t len);
    // The report's "flash 0x51 ..." line, without a line end. `not_running`
    // (or null) says why the MCU does not run the image it may hold: it
    // stands as the reason where the flash would hold the image.
    void (*report)(const void *state, const launch_image &image, const char *not_running, char *out,
                   size_t size);
    const char *const *fault_kinds; // kinds of its own, beyond the bus's
    unsigned fault_kind_count;
    const model_option *options;
    unsigned option_count;
    size_t flash_size;
};

// Every model, in the order of the table (the tool's search order of the
// board texts, and the report's order).
std::span<const mcu_model *const> mcu_models();
const mcu_model *model_at(unsigned address);
// The largest flash of any model.
size_t largest_flash();
// Reads the image a flash is judged against into `buf` (of `cap` bytes, at
// least largest_flash() + 1): one byte more than the largest flash tells that
// it does not fit, and `size` is then the file's own. False, with the reason
// in `why`, when it is not a regular file that can be read (input_file.h).
bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why = nullptr,
                       size_t why_size = 0);
// The models that the build-information text names; null when it names none.
const mcu_model *model_of_board(const char *board_text, size_t len);

// Whether an MCU acknowledges `address` on this board (as fitted; whether
// it answers now depends on the control lines, line_rules.h).
bool mcu_present(unsigned address);
// The index of a model in the table.
unsigned model_index(const mcu_model *model);

// One transaction of messages joined by repeated starts. Fault rules are
// checked first (a failed transaction has no effect); then the messages
// take effect in order until an address that nobody acknowledges (ENXIO).
// The wire log gets the transaction and the models' events.
transfer_outcome bus_transfer(i2c_message *msgs, unsigned count);

} // namespace mcusim

// SPDX-License-Identifier: MIT
// The table of MCU models and the bus that dispatches messages to them.
#include "mcu_models.h"

#include "state.h"
#include "input_file.h"
#include "line_rules.h"
#include "shared/sim_names.h"
#include "settings.h"
#include "transcript.h"

#include <cerrno>
#include <cstring>

namespace mcusim {

// Holds the table of models and carries out I2C transactions on them. bus_transfer first turns the
// messages into probes for the fault rules; if no rule gives an error, it hands them in order to
// the model at each address, whose state lies in the shared board. An MCU has to be fitted
// (mcu_present) and answering (mcu_answers) to get a message. Failed or not, the transaction ends
// in wire_transfer.
extern const mcu_model page_loader_model;
extern const mcu_model framed_loader_model;

namespace {

// In the order the tool searches the board texts.
constinit const mcu_model *const models[] = {&page_loader_model, &framed_loader_model};
static_assert(std::size(models) <= MAX_MODELS, "the board state has room for MAX_MODELS");

constexpr unsigned MAX_PROBES = 16;

// How the messages of one run of a transaction, all to `model`, count.
unsigned classify(const mcu_model &model, const i2c_message *msgs, unsigned count, fault_probe *probes,
                  unsigned room)
{
    unsigned n = 0;
    // Stops while a write could still overrun the room: with room for 16 it ends at 15 probes, as
    // one write may add two. Messages after that are not seen by the fault rules.
    for (unsigned i = 0; i < count && n + MAX_WRITE_PROBES <= room; ++i) {
        const i2c_message &m = msgs[i];
        if (m.flags & I2C_MESSAGE_READ) {
            probes[n++] = {FAULT_READ, -1};
        } else if (i + 1 < count && (msgs[i + 1].flags & I2C_MESSAGE_READ) && m.len == 1) {
            // A one-byte write of 0x10 and the read after it make one probe, read/0x10; the extra
            // step of `i` keeps that read from being counted again.
            probes[n++] = {FAULT_READ, m.buf[0]};
            ++i;
        } else if (m.len > 0) {
            n += model.classify_write(m.buf, m.len, probes + n);
        }
    }
    return n;
}

} // namespace

std::span<const mcu_model *const> mcu_models()
{
    return models;
}

unsigned model_index(const mcu_model *model)
{
    unsigned i = 0;
    while (i + 1 < std::size(models) && models[i] != model)
        ++i;
    return i;
}

const mcu_model *model_at(unsigned address)
{
    for (const mcu_model *m : models)
        if (m->address == address)
            return m;
    return nullptr;
}

size_t largest_flash()
{
    size_t largest = 0;
    for (const mcu_model *m : models)
        largest = m->flash_size > largest ? m->flash_size : largest;
    return largest;
}

bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why, size_t why_size)
{
    // Set before the read, so that a failure leaves an unknown image with no bytes held.
    image = {false, buf, 0, 0};
    input_file file;
    if (!read_input_file(path, buf, cap, file, why, why_size))
        return false;
    image = {true, buf, file.held, file.size};
    return true;
}

const mcu_model *model_of_board(const char *text, size_t len)
{
    for (const mcu_model *m : models) {
        for (const char *board_text : m->board_texts) {
            if (!board_text)
                continue;
            const size_t n = strlen(board_text);
            for (size_t at = 0; at + n <= len; ++at)
                if (memcmp(text + at, board_text, n) == 0)
                    return m;
        }
    }
    return nullptr;
}

bool mcu_present(unsigned address)
{
    // An address without a model is absent even when the settings list it.
    const mcu_model *m = model_at(address);
    if (!m)
        return false;
    const sim_settings &cfg = settings();
    // Without a list every model is fitted; a list that is set but empty fits none.
    if (!cfg.mcus_given)
        return true;
    for (unsigned i = 0; i < cfg.mcu_count; ++i)
        if (cfg.mcus[i] == address)
            return true;
    return false;
}

transfer_outcome bus_transfer(i2c_message *msgs, unsigned count)
{
    drop_events();
    // Each run of messages to one address is the business of its model.
    fault_probe probes[MAX_PROBES];
    unsigned probe_count = 0;
    for (unsigned i = 0; i < count;) {
        // Messages to 0x51, 0x51, 0x52 form runs of two and one, so classify never joins a write
        // to one MCU with a read of another.
        unsigned end = i + 1;
        while (end < count && msgs[end].address == msgs[i].address)
            ++end;
        if (const mcu_model *m = model_at(msgs[i].address))
            probe_count += classify(*m, msgs + i, end - i, probes + probe_count, MAX_PROBES - probe_count);
        i = end;
    }
    const fault_hit hit = fault_check(probes, probe_count);
    transfer_outcome outcome{hit.error, hit.late};

    board_header &state = board();
    unsigned refused_at = 0;
    // An error from a fault rule keeps the loop from starting, so no model changes; a hit that is
    // only late still lets the messages take effect.
    for (unsigned i = 0; !outcome.error && i < count; ++i) {
        i2c_message &m = msgs[i];
        const mcu_model *model = model_at(m.address);
        // mcu_present must come first: it is false for a null model, for which model_index would
        // give the last row.
        if (!mcu_present(m.address) || !mcu_answers(state, model_index(model))) {
            outcome.error = ENXIO;
            // Messages before this one have already taken effect and are not undone.
            refused_at = i;
            break;
        }
        void *area = model_area(&state, model_index(model));
        if (m.flags & I2C_MESSAGE_READ) {
            model->read(area, m.buf, m.len);
        } else {
            // False for the last message and when the next one goes to another address, even if
            // that is a read.
            const bool select = i + 1 < count && (msgs[i + 1].flags & I2C_MESSAGE_READ) &&
                                msgs[i + 1].address == m.address;
            model->write(area, m.buf, m.len, select);
        }
    }
    wire_transfer(msgs, count, outcome.error, outcome.late, refused_at);
    return outcome;
}

} // namespace mcusim

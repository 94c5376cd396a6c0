// SPDX-License-Identifier: MIT
// The bus that dispatches messages to the MCU models, and the fault rules
// that strike its operations.
#include "bus.h"

#include "line_rules.h"
#include "settings.h"
#include "state.h"
#include "transcript.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <cstring>

namespace mcusim {
namespace {

constexpr unsigned MAX_PROBES = 16;

// How the messages of one run of a transaction, all to `model`, count.
unsigned classify(const mcu_model &model, const i2c_message *msgs, unsigned count, fault_probe *probes,
                  unsigned room)
{
    unsigned n = 0;
    // The loop stops once fewer than MAX_WRITE_PROBES slots are left, because classify_write is
    // given no size for the array. Messages after that point yield no probes, so no rule counts
    // them.
    for (unsigned i = 0; i < count && n + MAX_WRITE_PROBES <= room; ++i) {
        const i2c_message &m = msgs[i];
        if (m.flags & I2C_MESSAGE_READ) {
            // A read with no register write before it carries selector -1, which no rule's 8-bit
            // selector can equal; only rules without a selector match it.
            probes[n++] = {FAULT_READ, -1};
        } else if (i + 1 < count && (msgs[i + 1].flags & I2C_MESSAGE_READ) && m.len == 1) {
            // A one-byte write joined to a read is a single operation: writing 0x10 and then
            // reading gives one FAULT_READ probe with selector 0x10, and the extra increment skips
            // the read so that it is not counted twice.
            probes[n++] = {FAULT_READ, m.buf[0]};
            ++i;
        } else if (m.len > 0) {
            n += model.classify_write(m.buf, m.len, probes + n);
        }
    }
    return n;
}

// Whether an MCU acknowledges `address` on this board (as fitted; whether
// it answers now depends on the control lines, line_rules.h).
bool mcu_present(unsigned address)
{
    const mcu_model *m = model_at(address);
    if (!m)
        return false;
    const sim_settings &cfg = settings();
    // Without an explicit list every modelled MCU is fitted; a list that was given but is empty
    // fits none.
    if (!cfg.mcus_given)
        return true;
    for (unsigned i = 0; i < cfg.mcu_count; ++i)
        if (cfg.mcus[i] == address)
            return true;
    return false;
}

} // namespace

fault_hit fault_check(const fault_probe *probes, unsigned count)
{
    const sim_settings &cfg = settings();
    board_header &state = board();
    fault_hit hit{0, false};
    for (unsigned r = 0; r < cfg.fault_count; ++r) {
        const fault_rule &rule = cfg.faults[r];
        for (unsigned p = 0; p < count; ++p) {
            if (strcmp(probes[p].kind, rule.kind) != 0)
                continue;
            if (rule.selected && probes[p].selector != rule.selector)
                continue;
            // The count lives in the board state, so ordinals run across transactions. It advances
            // even when an earlier rule has already struck, which keeps later rules' ordinals in
            // step; the first striking rule in the list decides the outcome.
            uint32_t seen = ++state.fault_seen[r];
            if (!hit.error && (rule.ordinal == 0 || rule.ordinal == seen))
                hit = {rule.error, rule.late};
            // One operation counts once per rule, even if several of its probes match.
            break;
        }
    }
    return hit;
}

transfer_outcome bus_transfer(i2c_message *msgs, unsigned count)
{
    drop_events();
    // Each run of messages to one address is the business of its model.
    fault_probe probes[MAX_PROBES];
    unsigned probe_count = 0;
    for (unsigned i = 0; i < count;) {
        unsigned end = i + 1;
        while (end < count && msgs[end].address == msgs[i].address)
            ++end;
        // Probes depend on the model alone, not on whether the MCU is fitted or answering, so
        // rules also count transfers that would end in ENXIO, and a fault takes precedence over
        // it.
        if (const mcu_model *m = model_at(msgs[i].address))
            probe_count += classify(*m, msgs + i, end - i, probes + probe_count, MAX_PROBES - probe_count);
        i = end;
    }
    const fault_hit hit = fault_check(probes, probe_count);
    transfer_outcome outcome{hit.error, hit.late};

    board_header &state = board();
    unsigned refused_at = 0;
    for (unsigned i = 0; !outcome.error && i < count; ++i) {
        i2c_message &m = msgs[i];
        const mcu_model *model = model_at(m.address);
        // mcu_present comes first because it is false for a null model, which keeps model_index
        // from being called with one. Messages already handled keep their effect when a later one
        // is refused.
        if (!mcu_present(m.address) || !mcu_answers(state, model_index(model))) {
            outcome.error = ENXIO;
            refused_at = i;
            break;
        }
        void *area = model_area(&state, model_index(model));
        if (m.flags & I2C_MESSAGE_READ) {
            model->read(area, m.buf, m.len);
        } else {
            // Tells the model that a read from the same address follows in this transaction, so
            // the write can be taken as choosing what to read.
            const bool select = i + 1 < count && (msgs[i + 1].flags & I2C_MESSAGE_READ) &&
                                msgs[i + 1].address == m.address;
            model->write(area, m.buf, m.len, select);
        }
    }
    wire_transfer(msgs, count, outcome.error, outcome.late, refused_at, trace_now());
    return outcome;
}

} // namespace mcusim

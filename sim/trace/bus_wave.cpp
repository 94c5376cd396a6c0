// SPDX-License-Identifier: MIT
#include "bus_wave.h"

#include <cstdio>

namespace mcutrace {
namespace {

// Turns a logged transaction into the messages seen on the bus, and those into timed level changes
// of SCL and SDA. on_the_wire applies the result (refused, late, failed) and cuts the list where
// the transfer broke off; bus_wave walks that list and has a drawer draw START, bytes and STOP.
// The drawer's one state is its time, which after START sits at a fall of SCL, so its steps can
// follow one another in sequence.
constexpr uint64_t HALF_US = BIT_US / 2;
constexpr uint64_t DATA_SETUP_US = 2; // SDA changes this long after SCL fell

// Steps other than start() and stop() begin and end with SCL just fallen. A one-byte write thus
// takes 5 us for START, 18 cells of 10 us and 10 us for STOP: 195 us.
class drawer {
public:
    drawer(uint64_t t0, const std::function<void(uint64_t, wire, bool)> &change) : t_(t0), change_(change) {}

    void start()
    {
        set(t_, SDA, false);
        set(t_ + HALF_US, SCL, false);
        t_ += HALF_US;
    }
    // One clock cell from SCL's fall: SDA at `level`, SCL high, SCL low again.
    void bit(bool level)
    {
        set(t_ + DATA_SETUP_US, SDA, level);
        set(t_ + HALF_US, SCL, true);
        set(t_ + BIT_US, SCL, false);
        t_ += BIT_US;
    }
    // Eight data bits, MSB first, then the receiver's ACK (low) or NAK.
    void byte(uint8_t value, bool ack)
    {
        for (int i = 7; i >= 0; --i)
            bit((value >> i) & 1);
        bit(!ack);
    }
    // SDA has to rise while SCL is still low: a rise with SCL high would read as a STOP.
    void repeated_start()
    {
        set(t_ + DATA_SETUP_US, SDA, true);
        set(t_ + HALF_US, SCL, true);
        set(t_ + HALF_US + DATA_SETUP_US, SDA, false);
        set(t_ + BIT_US, SCL, false);
        t_ += BIT_US;
    }
    void stop()
    {
        set(t_ + DATA_SETUP_US, SDA, false);
        set(t_ + HALF_US, SCL, true);
        set(t_ + HALF_US + DATA_SETUP_US, SDA, true);
        t_ += BIT_US;
    }
    // Moves the time on without touching a line; after a byte this leaves SCL low.
    void hold(uint64_t us) { t_ += us; }
    uint64_t now() const { return t_; }

private:
    void set(uint64_t t, wire w, bool level)
    {
        if (change_)
            change_(t, w, level);
    }
    uint64_t t_;
    // A reference, so the function must outlive the drawer; bus_wave keeps the drawer local to its
    // call.
    const std::function<void(uint64_t, wire, bool)> &change_;
};

// Seven address bits above the read bit: 0x51 gives 0xA2 for a write and 0xA3 for a read.
uint8_t address_byte(const wire_message &m)
{
    return static_cast<uint8_t>((m.address & 0x7F) << 1 | (m.read ? 1 : 0));
}

} // namespace

std::vector<wire_message> on_the_wire(const transaction &tr)
{
    std::vector<wire_message> out;
    const bool refused = tr.result == "ENXIO";
    const bool late = tr.result == "late";
    const bool failed = !tr.ok() && !refused && !late;
    for (size_t i = 0; i < tr.msgs.size(); ++i) {
        const message &m = tr.msgs[i];
        wire_message w{m.read, m.address, {}, false, false};
        // Messages before the refused one fall through to the last branch and go out whole.
        if (refused && i == tr.refused_at) {
            w.nak = true;
        } else if (failed && (m.read || m.len == 0)) {
            w.nak = true;
        } else if (late) {
            w.stretch = true;
        } else {
            // A read's bytes come from the MCU (the bus's idle high when the
            // log does not have them).
            for (unsigned b = 0; b < m.len; ++b)
                w.bytes.push_back(b < m.bytes.size() ? m.bytes[b] : 0xFF);
            w.nak = failed && !m.read;
        }
        out.push_back(std::move(w));
        // A late or failed transaction never gets past its first message; a refused one ends at
        // the refused address.
        if (out.back().nak || late || failed)
            break;
    }
    return out;
}

std::string wire_message_text(const wire_message &m)
{
    // Even an address of eight hex digits fits: 12 characters and the closing zero.
    char text[16];
    std::snprintf(text, sizeof text, "%c@0x%02x", m.read ? 'r' : 'w', m.address);
    std::string out = text;
    for (uint8_t b : m.bytes) {
        std::snprintf(text, sizeof text, " %02x", b);
        out += text;
    }
    return m.nak ? out + " NAK" : out;
}

uint64_t bus_wave(const transaction &tr, uint64_t t0, const std::function<void(uint64_t, wire, bool)> &change)
{
    drawer d(t0, change);
    d.start();
    const std::vector<wire_message> msgs = on_the_wire(tr);
    for (size_t i = 0; i < msgs.size(); ++i) {
        const wire_message &m = msgs[i];
        if (i > 0)
            d.repeated_start();
        // With bytes present, a NAK belongs to the last of them, so the address itself is still
        // ACKed.
        d.byte(address_byte(m), !(m.nak && m.bytes.empty()));
        if (m.stretch)
            d.hold(CLOCK_STRETCH_US);
        for (size_t b = 0; b < m.bytes.size(); ++b) {
            // The master NAKs a read's last byte.
            const bool last = b + 1 == m.bytes.size();
            d.byte(m.bytes[b], m.read ? !last : !(m.nak && last));
        }
    }
    d.stop();
    return d.now();
}

} // namespace mcutrace

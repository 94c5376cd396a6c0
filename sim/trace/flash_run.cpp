// SPDX-License-Identifier: MIT
#include "flash_run.h"

#include <algorithm>
#include <cstdio>

namespace mcutrace {
namespace {

// The register-page boot loader (qe).
constexpr unsigned PAGE_ADDRESS = 0x51;
constexpr unsigned PAGE_BYTES = 64, PAGE_COUNT = 128;
constexpr uint8_t PAGE_WINDOW_END = 0x40;
constexpr uint8_t CMD_FU_START = 0x48, CMD_PAGE_NO = 0x49, CMD_PAGE_CHSM = 0x4a, CMD_BOOT_VERSION = 0x51;
constexpr uint8_t FU_COMMIT = 0x01, FU_STOP = 0x02;
// The framed boot loader (xo).
constexpr unsigned FRAMED_ADDRESS = 0x50;
constexpr unsigned BLOCK_BYTES = 56, BLOCK_COUNT = 585;
constexpr uint8_t CMD_VERSION = 0x01, FRAME_START = 0x12;
constexpr uint8_t FRAME_TRIGGER = 1, FRAME_DATA = 2, FRAME_FINISH = 4;
constexpr size_t FRAME_HEADER = 6;

bool register_read(const transaction &t, uint8_t reg)
{
    return t.msgs.size() == 2 && !t.msgs[0].read && t.msgs[0].bytes.size() == 1 && t.msgs[0].bytes[0] == reg &&
           t.msgs[1].read;
}

// The byte a successful register read returned, or -1.
int read_value(const transaction &t)
{
    return t.ok() && t.msgs.size() == 2 && t.msgs[1].bytes.size() == 1 ? t.msgs[1].bytes[0] : -1;
}

// A two-byte register write as a single message: {register, value}.
bool register_write(const transaction &t, uint8_t &reg, uint8_t &value)
{
    if (t.msgs.size() != 1 || t.msgs[0].read || t.msgs[0].bytes.size() != 2)
        return false;
    reg = t.msgs[0].bytes[0];
    value = t.msgs[0].bytes[1];
    return true;
}

std::string hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", v);
    return text;
}

// What went wrong with a failed transfer, in a person's words.
std::string failed_words(const transaction &t)
{
    if (t.result == "late")
        return "no answer in time";
    if (t.result == "ENXIO")
        return "no MCU answered (ENXIO)";
    return "NAK (" + t.result + ")";
}

// The verdict on the flash at `address` (or on the first flash the run
// touched, when the trace names none).
flash_verdict verdict_of(const mcusim::run_verdict *run, unsigned &address)
{
    flash_verdict v;
    const mcusim::flash_verdict *chosen = nullptr;
    if (run) {
        v.ending = run->ending;
        for (unsigned i = 0; i < run->board.count; ++i) {
            const mcusim::flash_verdict &f = run->board.flash[i];
            if (address == 0 && f.kind != mcusim::flash_kind::untouched)
                address = f.address;
            if (f.address == address || (address == 0 && !chosen))
                chosen = &f;
            if (f.address == address)
                break;
        }
    }
    if (!chosen) {
        v.headline = "No verdict on the flash";
        return v;
    }
    char detail[mcusim::VERDICT_TEXT];
    mcusim::verdict_detail(*chosen, run->say_written, detail, sizeof detail);
    v.detail = detail;
    switch (chosen->kind) {
    case mcusim::flash_kind::holds:
        v.kind = flash_verdict::holds;
        v.headline = "The flash holds the image";
        break;
    case mcusim::flash_kind::lacks:
        v.kind = flash_verdict::lacks;
        v.headline = "The flash lacks the image";
        break;
    case mcusim::flash_kind::untouched:
        v.kind = flash_verdict::untouched;
        v.headline = "The flash was not written";
        break;
    case mcusim::flash_kind::written:
        v.kind = flash_verdict::written;
        v.headline = "The flash was written (no image to judge it by)";
        break;
    }
    return v;
}

// Reads the run's transfers and events into steps and cells.
class reader {
public:
    reader(flash_run &run, unsigned count) : run_(run)
    {
        for (unsigned i = 0; i < count; ++i)
            run_.cells.push_back({qe() ? count - 1 - i : i + 1, 0, cell_state::not_reached, {}});
    }

    void transfer(const event &e)
    {
        const transaction &t = e.tr;
        ++run_.transfers;
        if (t.msgs[0].address != run_.address) {
            other(e);
        } else if (qe()) {
            page_transfer(e);
        } else {
            framed_transfer(e);
        }
        if (!t.ok())
            failed(t);
    }

    void mcu(const event &e)
    {
        const mcusim::mcu_event &m = e.model;
        if (m.address != run_.address)
            return;
        bus_step *last = run_.steps.empty() ? nullptr : &run_.steps.back();
        flash_cell *c = m.unit >= 0 ? cell_of(static_cast<unsigned>(m.unit)) : nullptr;
        switch (m.kind) {
        case mcusim::mcu_event_kind::unit_taken:
            if (c) {
                c->state = c->sends > 1 ? cell_state::resent : cell_state::verified;
                c->note.clear();
            }
            if (qe() && c)
                current_ = index_of(static_cast<unsigned>(m.unit)) + 1;
            if (last && (last->kind == step_kind::page || last->kind == step_kind::frame))
                last->about += qe() ? ", committed" : ", accepted";
            break;
        case mcusim::mcu_event_kind::unit_refused:
            if (m.unit >= 0) {
                refused(last, c, m.reason);
                if (c)
                    current_ = index_of(static_cast<unsigned>(m.unit)) + 1; // the sender goes on with its next page whatever the outcome
            } else {
                refused(last, last ? cell_at(last->cell) : nullptr, m.reason);
            }
            break;
        case mcusim::mcu_event_kind::update_opened:
        case mcusim::mcu_event_kind::update_closed:
            if (last)
                last->about += ", taken by the MCU";
            break;
        }
    }

    // An attempt still open when the trace ends did not get its page in.
    void end(const std::string &ending)
    {
        if (attempt_ < 0)
            return;
        bus_step &s = run_.steps[static_cast<size_t>(attempt_)];
        flash_cell *c = cell_at(s.cell);
        if (!c || c->state == cell_state::verified || c->state == cell_state::resent)
            return;
        std::string why;
        if (ending.rfind("exit", 0) != 0)
            why = ending + " while it was sent";
        else if (checksum_read_)
            why = "checksum read back wrong " + std::to_string(c->sends) + (c->sends == 1 ? " time" : " times");
        else
            why = "not committed";
        s.outcome = step_outcome::failed;
        if (c->state != cell_state::failed) {
            c->state = cell_state::failed;
            c->note = why;
        }
        candidate(s.t_us, s.cell, attempt_, std::string(run_.unit) + " " + std::to_string(c->number) + ": " + why);
    }

    // The first thing that went wrong for the flash.
    flash_failure first_failure;

private:
    bool qe() const { return run_.address == PAGE_ADDRESS; }

    unsigned index_of(unsigned number) const
    {
        const auto count = static_cast<unsigned>(run_.cells.size());
        return qe() ? count - 1 - number : number - 1;
    }
    flash_cell *cell_of(unsigned number)
    {
        const auto count = static_cast<unsigned>(run_.cells.size());
        if (qe() ? number >= count : number < 1 || number > count)
            return nullptr;
        return &run_.cells[index_of(number)];
    }
    flash_cell *cell_at(int index) { return index < 0 ? nullptr : &run_.cells[static_cast<size_t>(index)]; }

    bus_step &add(step_kind kind, const event &e, std::string label, std::string about)
    {
        bus_step s;
        s.kind = kind;
        s.t_us = e.t_us;
        s.end_us = e.end_us;
        s.transfers = 1;
        s.label = std::move(label);
        s.about = std::move(about);
        run_.steps.push_back(std::move(s));
        return run_.steps.back();
    }
    void extend(bus_step &s, const event &e)
    {
        s.end_us = e.end_us;
        ++s.transfers;
    }

    void other(const event &e)
    {
        bus_step *last = run_.steps.empty() ? nullptr : &run_.steps.back();
        if (last && last->kind == step_kind::other && last_other_ == e.tr.msgs[0].address) {
            extend(*last, e);
            last->about = std::to_string(last->transfers) + " transfers to " + hex(last_other_);
            return;
        }
        close_attempt();
        last_other_ = e.tr.msgs[0].address;
        add(step_kind::other, e, "", "1 transfer to " + hex(last_other_));
    }

    void page_transfer(const event &e)
    {
        const transaction &t = e.tr;
        uint8_t reg = 0, value = 0;
        if (register_read(t, CMD_BOOT_VERSION)) {
            close_attempt();
            const int v = read_value(t);
            add(step_kind::boot_version, e, v < 0 ? "boot version" : "boot version " + std::to_string(v),
                "boot-version read" + (v < 0 ? std::string() : ": " + std::to_string(v)));
        } else if (register_write(t, reg, value) && reg < PAGE_WINDOW_END) {
            if (attempt_ >= 0 && checksum_read_)
                resent();
            if (attempt_ < 0)
                open_attempt(e);
            else
                extend(run_.steps.back(), e);
            window_sum_ += value;
        } else if (attempt_ >= 0 && register_read(t, CMD_PAGE_CHSM)) {
            extend(run_.steps.back(), e);
            checksum_read_ = t.ok();
            read_back_ = read_value(t);
            part_ = "checksum read-back";
        } else if (attempt_ >= 0 && register_write(t, reg, value) &&
                   (reg == CMD_PAGE_NO || reg == CMD_PAGE_CHSM || (reg == CMD_FU_START && value == FU_COMMIT))) {
            bus_step &s = run_.steps.back();
            extend(s, e);
            if (reg == CMD_PAGE_NO) {
                part_ = "page number";
                retarget(s, value);
            } else {
                part_ = reg == CMD_PAGE_CHSM ? "checksum" : "commit";
            }
            if (reg == CMD_FU_START)
                attempt_ = -1;
        } else if (register_write(t, reg, value) && reg == CMD_FU_START && value == FU_STOP) {
            close_attempt();
            add(step_kind::stop, e, "stop", "stop command");
        } else {
            other(e);
        }
    }

    void open_attempt(const event &e)
    {
        const int cell = current_ < run_.cells.size() ? static_cast<int>(current_) : -1;
        std::string about = "page";
        if (flash_cell *c = cell_at(cell)) {
            ++c->sends;
            about += " " + std::to_string(c->number) + (c->sends > 1 ? ", sent again" : "");
        }
        add(step_kind::page, e, "", about).cell = cell;
        attempt_ = static_cast<int>(run_.steps.size() - 1);
        checksum_read_ = false;
        window_sum_ = 0;
        read_back_ = -1;
        part_ = "page data";
    }

    // The page number on the wire says which page this attempt is.
    void retarget(bus_step &s, unsigned number)
    {
        flash_cell *now = cell_at(s.cell), *named = cell_of(number);
        if (now == named || !named)
            return;
        if (now)
            --now->sends;
        ++named->sends;
        s.cell = static_cast<int>(index_of(number));
        s.about = "page " + std::to_string(number);
        current_ = index_of(number);
    }

    // The attempt's checksum was read back and the page is sent again.
    void resent()
    {
        bus_step &s = run_.steps[static_cast<size_t>(attempt_)];
        s.outcome = step_outcome::resent;
        unsigned sum = window_sum_ % 256;
        if (sum == 0xff)
            sum = 0;
        s.about += ": the MCU read back " + (read_back_ < 0 ? std::string("nothing") : hex(read_back_)) +
                   ", the page sums to " + hex(sum) + ", sent again";
        ++run_.resends;
        attempt_ = -1;
    }

    void close_attempt() { attempt_ = -1; }

    void framed_transfer(const event &e)
    {
        const transaction &t = e.tr;
        const message &m = t.msgs[0];
        if (register_read(t, CMD_VERSION)) {
            const int v = read_value(t);
            const bool invalid = v == 0 || v == 1 || v == 255;
            add(step_kind::version, e,
                v < 0 ? "version" : "version " + std::to_string(v) + (invalid ? " (invalid)" : ""),
                "version read" + (v < 0 ? std::string() : ": " + std::to_string(v)));
        } else if (t.msgs.size() == 1 && !m.read && m.bytes.size() >= 2 && m.bytes[0] == FRAME_START) {
            if (m.bytes[1] == FRAME_TRIGGER) {
                add(step_kind::trigger, e, "trigger", "trigger frame");
            } else if (m.bytes[1] == FRAME_FINISH) {
                add(step_kind::finish, e, "finish", "finish frame");
            } else if (m.bytes[1] == FRAME_DATA && m.bytes.size() >= FRAME_HEADER) {
                const unsigned number = static_cast<unsigned>(m.bytes[4] << 8 | m.bytes[5]);
                flash_cell *c = cell_of(number);
                std::string about = "block " + std::to_string(number) + ": " +
                                    std::to_string(m.bytes.size() - FRAME_HEADER) + " bytes";
                if (c && ++c->sends > 1) {
                    about += ", sent again";
                    ++run_.resends;
                }
                add(step_kind::frame, e, "", about).cell = c ? static_cast<int>(index_of(number)) : -1;
                part_ = "data frame";
            } else {
                other(e);
            }
        } else {
            other(e);
        }
    }

    void failed(const transaction &t)
    {
        bus_step &s = run_.steps.back();
        s.outcome = step_outcome::failed;
        const std::string words = failed_words(t);
        s.about += ", " + words;
        flash_cell *c = cell_at(s.cell);
        if (c) {
            c->state = cell_state::failed;
            c->note = words + (qe() ? " on its " + part_ : "");
        }
        if (s.kind == step_kind::version || s.kind == step_kind::other)
            return; // the flash is not written by these
        const std::string what = c ? std::string(run_.unit) + " " + std::to_string(c->number) + ": " + c->note
                                   : (s.label.empty() ? step_kind_name(s.kind) : s.label) + ": " + words;
        candidate(s.t_us, s.cell, static_cast<int>(run_.steps.size() - 1), what);
        attempt_ = -1;
    }

    void refused(bus_step *s, flash_cell *c, const std::string &reason)
    {
        if (s) {
            s->outcome = step_outcome::failed;
            s->about += ", refused: " + reason;
        }
        if (c) {
            c->state = cell_state::failed;
            c->note = "refused: " + reason;
        }
        const std::string what = c ? std::string(run_.unit) + " " + std::to_string(c->number) + " refused: " + reason
                                   : (s && !s->label.empty() ? s->label : "a frame") + " refused: " + reason;
        candidate(s ? s->t_us : 0, c ? static_cast<int>(c - run_.cells.data()) : -1,
                  s ? static_cast<int>(s - run_.steps.data()) : -1, what);
    }

    void candidate(uint64_t t, int cell, int step, const std::string &text)
    {
        if (first_failure.found)
            return;
        first_failure = {true, t, cell, step, text};
    }

    flash_run &run_;
    size_t current_ = 0;  // qe: the cell the next attempt writes
    int attempt_ = -1;    // qe: the open attempt's step
    bool checksum_read_ = false;
    unsigned window_sum_ = 0;
    int read_back_ = -1;
    std::string part_;    // the part of the step last sent
    unsigned last_other_ = 0;
};

// How many pages or blocks the flash takes: from the image, or else from
// the highest number the trace shows.
unsigned cell_count(const trace &tr, unsigned address, size_t image_size)
{
    const bool qe = address == PAGE_ADDRESS;
    const unsigned unit = qe ? PAGE_BYTES : BLOCK_BYTES, limit = qe ? PAGE_COUNT : BLOCK_COUNT;
    unsigned count = static_cast<unsigned>(std::min<size_t>((image_size + unit - 1) / unit, limit));
    for (const event &e : tr.events) {
        uint8_t reg = 0, value = 0;
        if (qe && e.kind == event::mcu && e.model.address == address && e.model.unit >= 0 &&
            (e.model.kind == mcusim::mcu_event_kind::unit_taken || e.model.kind == mcusim::mcu_event_kind::unit_refused))
            count = std::max(count, std::min(static_cast<unsigned>(e.model.unit) + 1, limit));
        if (e.kind != event::transfer || e.tr.msgs[0].address != address)
            continue;
        const message &m = e.tr.msgs[0];
        if (qe && register_write(e.tr, reg, value)) {
            if (reg == CMD_PAGE_NO)
                count = std::max(count, std::min(value + 1u, limit));
            else if (reg < PAGE_WINDOW_END)
                count = std::max(count, 1u);
        } else if (!qe && !m.read && m.bytes.size() >= FRAME_HEADER && m.bytes[0] == FRAME_START &&
                   m.bytes[1] == FRAME_DATA) {
            count = std::max(count, std::min(static_cast<unsigned>(m.bytes[4] << 8 | m.bytes[5]), limit));
        }
    }
    return count;
}

} // namespace

const char *cell_state_name(cell_state s)
{
    switch (s) {
    case cell_state::verified: return "verified";
    case cell_state::resent: return "resent";
    case cell_state::failed: return "failed";
    case cell_state::not_reached: return "not-reached";
    }
    return "";
}

const char *step_kind_name(step_kind k)
{
    switch (k) {
    case step_kind::boot_version: return "boot-version";
    case step_kind::version: return "version";
    case step_kind::trigger: return "trigger";
    case step_kind::page: return "page";
    case step_kind::frame: return "frame";
    case step_kind::finish: return "finish";
    case step_kind::stop: return "stop";
    case step_kind::other: return "other";
    }
    return "";
}

flash_run flash_run_read(const trace &tr, const mcusim::run_verdict *verdict, size_t image_size)
{
    flash_run run;
    for (const event &e : tr.events) {
        if (e.kind != event::transfer)
            continue;
        const unsigned a = e.tr.msgs[0].address;
        if (a == PAGE_ADDRESS || a == FRAMED_ADDRESS) {
            run.address = a;
            break;
        }
    }
    run.verdict = verdict_of(verdict, run.address);
    if (run.address != PAGE_ADDRESS && run.address != FRAMED_ADDRESS)
        run.address = 0;
    if (run.address) {
        run.unit = run.address == PAGE_ADDRESS ? "page" : "block";
        run.unit_bytes = run.address == PAGE_ADDRESS ? PAGE_BYTES : BLOCK_BYTES;
    }
    reader r(run, run.address ? cell_count(tr, run.address, image_size) : 0);
    for (const event &e : tr.events) {
        if (e.kind == event::transfer)
            r.transfer(e);
        else if (e.kind == event::mcu)
            r.mcu(e);
    }
    r.end(run.verdict.ending);
    if (run.verdict.kind == flash_verdict::holds)
        return run;
    run.failure = r.first_failure;
    // What the program did after a failure, when it went on by itself.
    if (run.failure.found && run.failure.cell >= 0 && run.failure.step >= 0 &&
        run.verdict.ending.rfind("exit", 0) == 0) {
        const auto later =
            std::find_if(run.steps.begin() + run.failure.step + 1, run.steps.end(),
                         [](const bus_step &s) { return s.kind == step_kind::page || s.kind == step_kind::frame; });
        if (later == run.steps.end())
            run.failure.text += std::string("; no ") + run.unit + " sent after it";
    }
    // A run ended from outside (a power cut, a signal, a timeout) stops
    // before the first page or block it did not reach.
    if (!run.failure.found && !run.verdict.ending.empty() && run.verdict.ending.rfind("exit", 0) != 0) {
        run.failure = {true, tr.end_us, -1, -1, run.verdict.ending};
        size_t next = 0;
        for (size_t i = 0; i < run.cells.size(); ++i)
            if (run.cells[i].state != cell_state::not_reached)
                next = i + 1;
        if (next < run.cells.size()) {
            run.failure.cell = static_cast<int>(next);
            run.failure.text += " before " + std::string(run.unit) + " " + std::to_string(run.cells[next].number);
        }
    }
    return run;
}

} // namespace mcutrace

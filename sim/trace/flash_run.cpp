// SPDX-License-Identifier: MIT
#include "flash_run.h"

#include "board/mcu_model.h"

#include <algorithm>
#include <cstdio>

namespace mcutrace {
namespace {

// What the MCU's model makes of a transaction. Its bytes are only read.
mcusim::transfer_step describe(const mcusim::flash_face &face, const transaction &t)
{
    // The messages point at the transaction's own bytes, hence the const_cast. Address and length
    // are cut to the 16 bits an i2c_message has for them.
    std::vector<mcusim::i2c_message> msgs;
    for (const message &m : t.msgs)
        msgs.push_back({static_cast<uint16_t>(m.address), m.read ? mcusim::I2C_MESSAGE_READ : uint16_t{0},
                        const_cast<uint8_t *>(m.bytes.data()), static_cast<uint16_t>(m.bytes.size())});
    mcusim::transfer_step step{};
    // -1 stands for "none". The zeros of the initializer would read as unit 0 and as a value of 0
    // wherever the face sets neither.
    step.number = step.value = -1;
    face.describe(msgs.data(), static_cast<unsigned>(msgs.size()), t.ok(), step);
    return step;
}

// At least two digits: 5 gives 0x05, 0x1ff stays 0x1ff.
std::string hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", v);
    return text;
}

// What went wrong with a failed transfer, in a person's words.
std::string failed_words(const transaction &t)
{
    // Only these two results have words of their own; another one is quoted as it is, so "EIO"
    // becomes "NAK (EIO)".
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
        char ending[32];
        mcusim::ending_words(run->ending, ending, sizeof ending);
        v.ending = ending;
        // Tells a program that ended by itself from one that was stopped. reader::end and
        // flash_run_read word a failure differently for each.
        v.exited = run->ending.kind == mcusim::run_ending::exited || run->ending.kind == mcusim::run_ending::none;
        // With no address given, the first flash that is not untouched sets it, for the caller
        // too. Until then the board's first entry is held as a fallback: with 0x50 untouched and
        // 0x51 written, the choice moves from 0x50 to 0x51. If all are untouched, the first stays
        // chosen and the address stays 0.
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
    // No run verdict was given, the board has no flash, or none is at the address asked for.
    if (!chosen) {
        v.headline = "No verdict on the flash";
        return v;
    }
    char detail[mcusim::VERDICT_TEXT];
    mcusim::verdict_detail(*chosen, run->say_written, detail, sizeof detail);
    v.detail = detail;
    mcusim::verdict_line(*chosen, run->say_written, detail, sizeof detail);
    v.line = detail;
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
    // Makes all the cells at once, in the order the units are sent. They are not added to later,
    // so pointers and indexes into them hold for the whole run. With a count above 0, run_.face
    // must be set already, as number_at reads it.
    reader(flash_run &run, unsigned count) : run_(run)
    {
        for (unsigned i = 0; i < count; ++i)
            run_.cells.push_back({number_at(i, count), 0, cell_state::not_reached, {}});
    }

    // Files one transfer under a step, a new one or the last one extended, and adds exactly one
    // entry to places_. That keeps run_.places in step with the trace's transfers, which
    // capture_compare relies on when it looks a place up by transfer number.
    void transfer(const event &e)
    {
        const transaction &t = e.tr;
        ++run_.transfers;
        if (t.msgs[0].address != run_.address) {
            other(e);
            places_.push_back({-1, ""});
        } else {
            const mcusim::transfer_step step = describe(*run_.face, t);
            mcu_transfer(e, step);
            // Whichever way the transfer went, its step is now the last one.
            places_.push_back({static_cast<int>(run_.steps.size()) - 1, step.place});
        }
        // Comes after the step is recorded, since failed() marks the last step.
        if (!t.ok())
            failed(t);
    }

    // Each transfer's place, once every unit's number is known: a page's
    // window writes come before the number that says which page it is.
    void places()
    {
        // Goes through the step to its cell, so a number that retarget() corrected later is the
        // one shown. Page 70 with the words "window byte 0x1b" gives "page 70, window byte 0x1b";
        // a transfer without a cell has the words alone.
        for (const auto &[step, words] : places_) {
            const flash_cell *c = step < 0 ? nullptr : cell_at(run_.steps[static_cast<size_t>(step)].cell);
            std::string place = c ? std::string(run_.unit) + " " + std::to_string(c->number) : "";
            if (!words.empty())
                place += (place.empty() ? "" : ", ") + words;
            run_.places.push_back(std::move(place));
        }
    }

    // Applies what the MCU's model reports to the last step, so an event has to follow the
    // transfer that caused it. Events of other addresses are ignored, and a negative unit means
    // that none is named.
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
                // A unit taken at its first sending is verified, at a later one resent. The note
                // of an earlier failure goes, as it no longer holds.
                c->state = c->sends > 1 ? cell_state::resent : cell_state::verified;
                c->note.clear();
                // Cells lie in sending order, so the next index is the next unit sent even when
                // the numbers run downwards.
                current_ = index_of(static_cast<unsigned>(m.unit)) + 1;
            }
            if (last && last->kind == step_kind::unit)
                last->about += run_.face->taken_step;
            break;
        case mcusim::mcu_event_kind::unit_refused:
            if (m.unit >= 0) {
                refused(last, c, m.reason);
                if (c) // the sender goes on with its next unit whatever the outcome
                    current_ = index_of(static_cast<unsigned>(m.unit)) + 1;
            } else {
                // No unit is named, so the blame falls on the cell of the last step, if it has
                // one.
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

    // An attempt still open when the trace ends did not get its unit in.
    void end(const flash_verdict &verdict)
    {
        // Called once, after the last event. A closed attempt has been dealt with already, and one
        // whose unit the MCU took is no failure.
        if (attempt_ < 0)
            return;
        bus_step &s = run_.steps[static_cast<size_t>(attempt_)];
        flash_cell *c = cell_at(s.cell);
        if (!c || c->state == cell_state::verified || c->state == cell_state::resent)
            return;
        std::string why;
        // Three cases: the run was stopped while sending, the checksum was read back but the unit
        // did not get in, or it was never committed. The second also tells how often the unit was
        // sent.
        if (!verdict.exited)
            why = verdict.ending + " while it was sent";
        else if (checked_)
            why = run_.face->unchecked + (" " + std::to_string(c->sends)) + (c->sends == 1 ? " time" : " times");
        else
            why = run_.face->uncommitted;
        s.outcome = step_outcome::failed;
        // A refusal noted earlier says more than this, so it is kept.
        if (c->state != cell_state::failed) {
            c->state = cell_state::failed;
            c->note = why;
        }
        candidate(s.t_us, s.cell, attempt_, std::string(run_.unit) + " " + std::to_string(c->number) + ": " + why);
    }

    // The first thing that went wrong for the flash.
    flash_failure first_failure;

private:
    // The inverse of index_of. With first_unit 1, four units and last_first, index 0 is unit 1 + 3
    // = 4, and index_of(4) is 4 - 1 - 3 = 0.
    unsigned number_at(unsigned index, unsigned count) const
    {
        const mcusim::flash_face &f = *run_.face;
        return f.first_unit + (f.last_first ? count - 1 - index : index);
    }
    // `number` must be a unit of the flash, or the unsigned subtractions wrap round. Callers make
    // sure by getting a cell from cell_of first.
    unsigned index_of(unsigned number) const
    {
        const auto count = static_cast<unsigned>(run_.cells.size());
        const unsigned n = number - run_.face->first_unit;
        return run_.face->last_first ? count - 1 - n : n;
    }
    flash_cell *cell_of(unsigned number)
    {
        // The lower bound is tested first, as the subtraction after it would wrap below
        // first_unit.
        if (number < run_.face->first_unit || number - run_.face->first_unit >= run_.cells.size())
            return nullptr;
        return &run_.cells[index_of(number)];
    }
    flash_cell *cell_at(int index) { return index < 0 ? nullptr : &run_.cells[static_cast<size_t>(index)]; }

    // The reference returned is good only until the next step is added, when the vector may move
    // its elements.
    bus_step &add(step_kind kind, std::string name, const event &e, std::string label, std::string about)
    {
        bus_step s;
        s.kind = kind;
        s.name = std::move(name);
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

    // Runs of transfers to one address become a single step with a count. Besides the other
    // devices on the bus, this takes transfers to the MCU flashed that fit no open attempt.
    // Starting such a step closes the attempt, so later unit data opens a new one.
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
        add(step_kind::other, "other", e, "", "1 transfer to " + hex(last_other_));
    }

    // A transfer to the MCU flashed, as its model reads it.
    void mcu_transfer(const event &e, const mcusim::transfer_step &step)
    {
        switch (step.role) {
        case mcusim::step_role::single: {
            close_attempt();
            bus_step &s = add(step_kind::single, step.kind, e, step.label, step.about);
            s.command = step.command;
            s.fails_flash = step.fails_flash;
            return;
        }
        case mcusim::step_role::unit_data:
            if (step.whole_unit)
                whole_unit(e, step);
            else
                unit_data(e, step);
            return;
        case mcusim::step_role::unit_check:
            // A read-back with no attempt open belongs to no unit and is filed as other traffic.
            // The same goes for a commit below.
            if (attempt_ < 0)
                break;
            // Relies on the open attempt being the last step.
            extend(run_.steps.back(), e);
            // Once this is set, more unit data means that the unit is being sent again, and
            // unit_data() starts a new attempt.
            checked_ = e.tr.ok();
            read_back_ = step.value;
            part_ = step.part;
            return;
        case mcusim::step_role::unit_commit:
            if (attempt_ < 0)
                break;
            extend(run_.steps.back(), e);
            part_ = step.part;
            // The number is applied before the attempt may close, so the step ends up on the right
            // cell even if this very transfer failed: failed() looks at the step's cell
            // afterwards.
            if (step.number >= 0)
                retarget(run_.steps.back(), static_cast<unsigned>(step.number));
            if (step.closes)
                attempt_ = -1;
            return;
        case mcusim::step_role::other:
            break;
        }
        other(e);
    }

    // Part of a unit's attempt: a new attempt, the same one, or the unit
    // again after its checksum was read back.
    void unit_data(const event &e, const mcusim::transfer_step &step)
    {
        if (attempt_ >= 0 && checked_)
            resent();
        if (attempt_ < 0)
            open_attempt(e);
        else
            extend(run_.steps.back(), e);
        // Kept for the whole attempt, since resent() sums all of its bytes.
        data_.insert(data_.end(), step.data, step.data + step.data_len);
        part_ = step.part;
    }

    void open_attempt(const event &e)
    {
        // Only a guess: the unit after the last one settled, or none once every cell is past.
        // retarget() corrects it if the wire names another.
        const int cell = current_ < run_.cells.size() ? static_cast<int>(current_) : -1;
        std::string about = run_.unit;
        if (flash_cell *c = cell_at(cell)) {
            // Counted when the sending starts, not when it succeeds, so a second attempt makes it
            // 2 and a unit taken then shows as resent.
            ++c->sends;
            about += " " + std::to_string(c->number) + (c->sends > 1 ? ", sent again" : "");
        }
        add(step_kind::unit, run_.face->unit_step, e, "", about).cell = cell;
        attempt_ = static_cast<int>(run_.steps.size() - 1);
        // The bytes and checksum of the attempt before must not count for this one.
        checked_ = false;
        data_.clear();
        read_back_ = -1;
    }

    // The unit's number on the wire says which unit this attempt is.
    void retarget(bus_step &s, unsigned number)
    {
        // Moves the step and its count of sendings from the guessed cell to the named one. If page
        // 5 was guessed and the wire says 7, page 5 goes back from 1 sending to 0 and page 7 goes
        // from 0 to 1. A number outside the flash changes nothing.
        flash_cell *now = cell_at(s.cell), *named = cell_of(number);
        if (now == named || !named)
            return;
        if (now)
            --now->sends;
        ++named->sends;
        s.cell = static_cast<int>(index_of(number));
        s.about = std::string(run_.unit) + " " + std::to_string(number);
        // A further attempt goes to this same cell until the MCU takes or refuses the unit.
        current_ = index_of(number);
    }

    // The attempt's checksum was read back and the unit is sent again.
    void resent()
    {
        // Closes the old attempt's step and puts both checksums in its words, so that a mismatch
        // can be seen. current_ stays where it is, so the attempt that follows counts as another
        // sending of the same cell.
        bus_step &s = run_.steps[static_cast<size_t>(attempt_)];
        s.outcome = step_outcome::resent;
        const unsigned sum = run_.face->checksum(data_.data(), data_.size());
        s.about += ": the MCU read back " + (read_back_ < 0 ? std::string("nothing") : hex(read_back_)) + ", the " +
                   run_.unit + " sums to " + hex(sum) + ", sent again";
        ++run_.resends;
        attempt_ = -1;
    }

    void close_attempt() { attempt_ = -1; }

    // A unit in one transfer, its number on the wire.
    void whole_unit(const event &e, const mcusim::transfer_step &step)
    {
        // Needs no open attempt, as number and data come together. A repeat shows only in the
        // cell's count, so resends are counted here instead of in resent(). A number outside the
        // flash gives a step without a cell.
        flash_cell *c = step.number >= 0 ? cell_of(static_cast<unsigned>(step.number)) : nullptr;
        std::string about = step.about;
        if (c && ++c->sends > 1) {
            about += ", sent again";
            ++run_.resends;
        }
        add(step_kind::unit, run_.face->unit_step, e, "", about).cell =
            c ? static_cast<int>(index_of(static_cast<unsigned>(step.number))) : -1;
        // With no part, failed() leaves out its " on its ..." words.
        part_ = step.part ? step.part : "";
    }

    void failed(const transaction &t)
    {
        // transfer() has just made or extended this step, so there is one.
        bus_step &s = run_.steps.back();
        s.outcome = step_outcome::failed;
        const std::string words = failed_words(t);
        s.about += ", " + words;
        flash_cell *c = cell_at(s.cell);
        if (c) {
            c->state = cell_state::failed;
            c->note = words + (part_.empty() ? "" : " on its " + part_);
        }
        if (s.kind == step_kind::other || (s.kind == step_kind::single && !s.fails_flash))
            return; // the flash is not written by these
        const std::string what = c ? std::string(run_.unit) + " " + std::to_string(c->number) + ": " + c->note
                                   : (s.label.empty() ? s.name : s.label) + ": " + words;
        // The cell's note already has the transfer's words and the part, so it is used whole; a
        // step without a cell is named by its label or, lacking that, its name.
        candidate(s.t_us, s.cell, static_cast<int>(run_.steps.size() - 1), what);
        // The sender has to start the unit over, so its next data opens a new attempt; current_
        // still points at the same cell.
        attempt_ = -1;
    }

    // Either pointer may be null: `s` when no step came before the event, `c` when no cell is
    // known. The text then names the step's label, or the face's word for a unit step.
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
                                   : (s && !s->label.empty() ? s->label : "a " + std::string(run_.face->unit_step)) +
                                         " refused: " + reason;
        // The differences turn the pointers back into indexes, so `c` and `s` must point into
        // run_.cells and run_.steps. Without a step the time is 0.
        candidate(s ? s->t_us : 0, c ? static_cast<int>(c - run_.cells.data()) : -1,
                  s ? static_cast<int>(s - run_.steps.data()) : -1, what);
    }

    void candidate(uint64_t t, int cell, int step, const std::string &text)
    {
        // The first call wins, so the events have to be read in the trace's order, and end() has
        // its say only if nothing failed before.
        if (first_failure.found)
            return;
        first_failure = {true, t, cell, step, text};
    }

    flash_run &run_;
    size_t current_ = 0;   // the cell the next attempt writes
    int attempt_ = -1;     // the open attempt's step
    bool checked_ = false; // its checksum was read back
    std::vector<uint8_t> data_; // the bytes it sent
    // -1: nothing was read back in this attempt.
    int read_back_ = -1;
    std::string part_;     // the part of the unit last sent
    // Means something only while the last step is of kind `other`.
    unsigned last_other_ = 0;
    std::vector<std::pair<int, std::string>> places_; // each transfer's step, and its model's words
};

// How many units the flash takes: from the image, or else from the highest
// number the trace shows.
unsigned cell_count(const trace &tr, unsigned address, const mcusim::flash_face &face, size_t image_size)
{
    const unsigned limit = face.unit_limit;
    // Rounded up to whole units: with 64-byte units, 8192 bytes take 128 and 8193 take 129. No
    // image gives 0, and the trace alone then decides.
    unsigned count = static_cast<unsigned>(std::min<size_t>((image_size + face.unit_bytes - 1) / face.unit_bytes, limit));
    // Raises the count so that `number` has a cell, and never lowers it: from first_unit 0, number
    // 70 needs 71. The limit caps it, and numbers below the first unit are ignored.
    auto named = [&](long long number) {
        if (number >= face.first_unit)
            count = std::max(count, static_cast<unsigned>(std::min<long long>(number - face.first_unit + 1, limit)));
    };
    for (const event &e : tr.events) {
        if (e.kind == event::mcu && e.model.address == address &&
            (e.model.kind == mcusim::mcu_event_kind::unit_taken || e.model.kind == mcusim::mcu_event_kind::unit_refused))
            named(e.model.unit);
        if (e.kind != event::transfer || e.tr.msgs[0].address != address)
            continue;
        const mcusim::transfer_step step = describe(face, e.tr);
        // Data whose unit is not named yet still needs a cell to be shown in, hence at least one.
        if (step.number >= 0)
            named(step.number);
        else if (step.role == mcusim::step_role::unit_data)
            count = std::max(count, 1u);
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

flash_run flash_run_read(const trace &tr, const mcusim::run_verdict *verdict, size_t image_size)
{
    flash_run run;
    // The first transfer to an address with a known model decides which MCU this run is about.
    for (const event &e : tr.events) {
        if (e.kind == event::transfer && mcusim::model_at(e.tr.msgs[0].address)) {
            run.address = e.tr.msgs[0].address;
            break;
        }
    }
    // Has to come before the model is looked up: when no transfer gave an address, verdict_of may
    // set it from the board.
    run.verdict = verdict_of(verdict, run.address);
    if (const mcusim::mcu_model *model = run.address ? mcusim::model_at(run.address) : nullptr) {
        run.face = model->face;
        run.unit = run.face->unit;
        run.unit_bytes = run.face->unit_bytes;
    } else {
        // Without a model there is no face to read the transfers with, so the reader gets no cells
        // and an address of 0.
        run.address = 0;
    }
    reader r(run, run.face ? cell_count(tr, run.address, *run.face, image_size) : 0);
    for (const event &e : tr.events) {
        if (e.kind == event::transfer)
            r.transfer(e);
        else if (e.kind == event::mcu)
            r.mcu(e);
    }
    // Both wait for the last event: end() judges what is still open, and places() needs the cells
    // that retarget() may have changed.
    r.end(run.verdict);
    r.places();
    // With the image in the flash, a transfer that failed on the way was made good, so no failure
    // is reported.
    if (run.verdict.kind == flash_verdict::holds)
        return run;
    run.failure = r.first_failure;
    // What the program did after a failure, when it went on by itself.
    if (run.failure.found && run.failure.cell >= 0 && run.failure.step >= 0 &&
        run.verdict.exited) {
        // The search starts after the failed step, so the failure itself does not count as a later
        // sending.
        const auto later = std::find_if(run.steps.begin() + run.failure.step + 1, run.steps.end(),
                                        [](const bus_step &s) { return s.kind == step_kind::unit; });
        if (later == run.steps.end())
            run.failure.text += std::string("; no ") + run.unit + " sent after it";
    }
    // A run ended from outside (a power cut, a signal, a timeout) stops
    // before the first page or block it did not reach.
    if (!run.failure.found && !run.verdict.exited) {
        run.failure = {true, tr.end_us, -1, -1, run.verdict.ending};
        // One past the last cell that was touched at all. With cells 0 to 4 of 8 verified it is 5,
        // and the text names that cell's unit; with all of them reached it is 8, and no unit is
        // named.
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

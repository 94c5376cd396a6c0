// SPDX-License-Identifier: MIT
#include "verdict.h"

#include "input_file.h"
#include "line_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mcusim {
namespace {

// Appends to the text in `out`, as far as it goes.
void add(char *out, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void add(char *out, size_t size, const char *fmt, ...)
{
    const size_t used = strnlen(out, size);
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out + used, size - used, fmt, ap);
    va_end(ap);
}

// "pages 0-3,7, stop", "no blocks, no finish, broken"
void add_written(char *out, size_t size, const flash_written &w)
{
    if (w.range_count == 0)
        add(out, size, "no %ss", w.unit);
    for (unsigned i = 0; i < w.range_count; ++i) {
        const unit_range &r = w.ranges[i];
        if (i == 0)
            add(out, size, "%ss %u", w.unit, r.first);
        else
            add(out, size, ",%u", r.first);
        if (r.last != r.first)
            add(out, size, "-%u", r.last);
    }
    add(out, size, w.closed ? ", %s" : ", no %s", w.closing);
    if (w.broken)
        add(out, size, ", broken");
}

// What the flash holds written, as its own "written:" line would say it.
void add_what_is_written(char *out, size_t size, const flash_verdict &v)
{
    if (v.written.touched)
        add_written(out, size, v.written);
    else
        add(out, size, "%s", v.reason);
}

} // namespace

// Judges the flash of the board's MCUs against an image and words the result as report lines.
// read_judged_image fills the launch_image that flash_report then hands to each model's own
// report. The image points into the caller's buffer, so that buffer must outlive every use of it;
// after a failed read it is marked unknown, with both sizes 0.
bool read_judged_image(const char *path, uint8_t *buf, size_t cap, launch_image &image, char *why, size_t why_size)
{
    image = {false, buf, 0, 0};
    input_file file;
    if (!read_input_file(path, buf, cap, file, why, why_size))
        return false;
    image = {true, buf, file.held, file.size};
    return true;
}

void board_judge(const board_header &state, const launch_image &image, board_verdict &out)
{
    char outside[80] = "";
    if (state.outside_bytes)
        snprintf(outside, sizeof outside, "%u bytes reached the bus outside the i2c-dev calls",
                 static_cast<unsigned>(state.outside_bytes));
    out.count = static_cast<unsigned>(mcu_models().size());
    for (unsigned i = 0; i < out.count; ++i) {
        const mcu_model &model = *mcu_models()[i];
        flash_verdict &v = out.flash[i];
        v.address = model.address;
        v.kind = flash_kind::untouched;
        v.bytes = 0;
        v.reason[0] = '\0';
        v.written.range_count = 0;
        const char *not_held = mcu_not_running(state, i);
        if (!not_held && outside[0])
            not_held = outside;
        model.judge(model_area(&state, i), image, not_held, v);
        // Those bytes went to an MCU as transfers on the device, with effects
        // nobody saw: no flash is known to be untouched then.
        if (outside[0] && v.kind == flash_kind::untouched) {
            v.kind = image.known ? flash_kind::lacks : flash_kind::written;
            snprintf(v.reason, sizeof v.reason, "%s", outside);
        }
    }
}

size_t verdict_line(const flash_verdict &v, bool say_written, char *out, size_t size)
{
    out[0] = '\0';
    // The line proper, then what is written, each within a line's room.
    char line[VERDICT_LINE] = "";
    add(line, sizeof line, "flash 0x%02x ", v.address);
    size_t detail = strlen(line);
    switch (v.kind) {
    case flash_kind::untouched:
        add(line, sizeof line, "untouched");
        if (v.reason[0])
            add(line, sizeof line, ": %s", v.reason);
        detail = strlen("flash 0x00 untouched: ");
        break;
    case flash_kind::holds:
        add(line, sizeof line, "holds image (%zu bytes)", v.bytes);
        break;
    case flash_kind::lacks:
        add(line, sizeof line, "lacks image: %s", v.reason);
        detail = strlen("flash 0x00 lacks image: ");
        break;
    case flash_kind::written:
        add(line, sizeof line, "written: ");
        detail = strlen(line);
        add_what_is_written(line, sizeof line, v);
        break;
    }
    add(out, size, "%s", line);
    if (say_written && v.kind == flash_kind::lacks) {
        char written[VERDICT_LINE] = "";
        add(written, sizeof written, "flash 0x%02x", v.address);
        const size_t lead = strlen(written);
        add(written, sizeof written, " written: ");
        add_what_is_written(written, sizeof written, v);
        add(out, size, ";%s", written + lead);
    }
    return detail;
}

void verdict_detail(const flash_verdict &v, bool say_written, char *out, size_t size)
{
    if (v.kind == flash_kind::holds) {
        snprintf(out, size, "%zu bytes", v.bytes);
        return;
    }
    char line[VERDICT_TEXT];
    const size_t detail = verdict_line(v, say_written, line, sizeof line);
    snprintf(out, size, "%s", detail < strlen(line) ? line + detail : "");
}

void ending_words(const run_ending &ending, char *out, size_t size)
{
    const char *abbrev = ending.kind == run_ending::signalled ? sigabbrev_np(ending.code) : nullptr;
    switch (ending.kind) {
    case run_ending::exited: snprintf(out, size, "exit %d", ending.code); return;
    case run_ending::signalled:
        if (abbrev)
            snprintf(out, size, "signal SIG%s", abbrev);
        else
            snprintf(out, size, "signal %d", ending.code);
        return;
    case run_ending::power_cut: snprintf(out, size, "power cut"); return;
    case run_ending::timed_out: snprintf(out, size, "timeout"); return;
    case run_ending::none: break;
    }
    snprintf(out, size, "%s", "");
}

void verdict_lines(const board_verdict &v, bool say_written, char *out, size_t size)
{
    out[0] = '\0';
    for (unsigned i = 0; i < v.count; ++i) {
        char line[VERDICT_TEXT];
        verdict_line(v.flash[i], say_written, line, sizeof line);
        add(out, size, "%s\n", line);
    }
}

void flash_report(const board_header &state, const launch_image &image, char *out, size_t size)
{
    board_verdict v;
    board_judge(state, image, v);
    verdict_lines(v, false, out, size);
}

} // namespace mcusim

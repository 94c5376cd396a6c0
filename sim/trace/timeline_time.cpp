// SPDX-License-Identifier: MIT
// The run in time: the bus and the control lines on the folded axis.
#include "timeline_canvas.h"

#include "sim_names.h"

#include <algorithm>
#include <cmath>

namespace mcutrace::timeline_detail {
namespace {

// A tick step of 1, 2 or 5 times a power of ten, at least `us` long.
double tick_step(double us)
{
    // The power of ten at or below us; lengths under 1 count as 1, which keeps the logarithm away
    // from zero and the step at 1 µs or more. For 3000 the power is 1000, and 5000 is the first of
    // 1000, 2000 and 5000 that is long enough.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(us, 1.0))));
    for (double f : {1.0, 2.0, 5.0})
        if (f * power >= us)
            return f * power;
    return 10 * power;
}

// The order of the tests matters: a failed step is coloured as failed whatever its kind. The
// result serves as data-kind, style key and legend key, and bus_steps() tells a register read by
// this being the step's own name.
std::string step_fill_kind(const bus_step &s)
{
    if (s.outcome == step_outcome::failed)
        return "failed";
    if (s.kind == step_kind::unit)
        return s.outcome == step_outcome::resent ? "resent" : "verified";
    if (s.kind == step_kind::single && s.command)
        return "command";
    return s.name; // a read, by its kind; other transfers
}

bool bulk(step_kind k)
{
    return k == step_kind::unit || k == step_kind::other;
}

std::string duration(const bus_step &s)
{
    return seconds(static_cast<double>(s.end_us - s.t_us));
}

// What a step of its own needs: room for its label and its duration.
double label_px(const bus_step &s)
{
    // The wider of the two texts plus 4 px on each side. spans_of() widens the step's span to this
    // where STEP_PX is too little.
    return std::max(svg_text_width(s.label, SMALL), svg_text_width(duration(s), SMALL)) + 8;
}

std::string small_text(const char *ink, const char *anchor = "middle")
{
    return "font-size=\"" + svg_number(SMALL) + "\" text-anchor=\"" + anchor + "\" fill=\"" + ink + "\"";
}

} // namespace

// What happens, in time order: the steps and the commands.
std::vector<happening> timeline_canvas::happenings() const
{
    // Merges two lists, the steps and the line changes, both in time order. The pointers kept are
    // into run_.steps and tr_.events, which must not change while the result is in use.
    std::vector<happening> out;
    size_t s = 0;
    uint64_t last_end = 0;
    for (const event &e : tr_.events) {
        if (e.kind != event::line_change)
            continue;
        for (; s < run_.steps.size() && run_.steps[s].t_us < e.t_us; ++s) {
            out.push_back({run_.steps[s].t_us, run_.steps[s].end_us, &run_.steps[s], nullptr});
            last_end = run_.steps[s].end_us;
        }
        // A line change is stamped at the end of its command, so the start is counted back from
        // it. The times are unsigned, so a change earlier than LINE_COMMAND_US starts at 0 instead
        // of wrapping round.
        const uint64_t start = e.t_us >= LINE_COMMAND_US ? e.t_us - LINE_COMMAND_US : 0;
        // The command starts no earlier than the end of what came before, so that it does not
        // reach back over it.
        out.push_back({std::max(start, last_end), e.t_us, nullptr, &e});
        last_end = e.t_us;
    }
    for (; s < run_.steps.size(); ++s)
        out.push_back({run_.steps[s].t_us, run_.steps[s].end_us, &run_.steps[s], nullptr});
    return out;
}

// Runs of bulk steps and of commands become one span each; a step of
// its own is a span at least STEP_PX wide. Each command's place in its
// run goes to `places`.
std::vector<axis_span> timeline_canvas::spans_of(const std::vector<happening> &hs,
                                                 std::vector<command_place> &places)
{
    std::vector<axis_span> spans;
    int last = -1; // 0 bulk, 1 commands, 2 own step
    unsigned commands = 0;
    for (const happening &h : hs) {
        const int what = !h.step ? 1 : bulk(h.step->kind) ? 0 : 2;
        // A run goes on only with its own kind and across gaps shorter than FOLD_US, so that a
        // longer wait falls between two spans and can be folded. After a bulk run that ends at
        // 1000000, a step at 1200000 joins it and one at 1250000 starts a new span.
        const bool joins = !spans.empty() && what == last && what != 2 && h.t0 < spans.back().t1 + FOLD_US;
        if (joins) {
            spans.back().t1 = h.t1;
        } else {
            // Bulk spans ask for no width. A step of its own asks for STEP_PX, or more when its
            // label needs it; commands get their width below.
            spans.push_back({h.t0, h.t1, 0, what == 2 ? std::max(STEP_PX, label_px(*h.step)) : 0});
            commands = 0;
        }
        if (what == 1) {
            places.push_back({h.line, spans.size() - 1, commands, 0, 0});
            // The span grows with each command: the third one in a run makes it 120 px.
            spans.back().fixed_px = COMMAND_PX * ++commands;
        }
        last = what;
    }
    return spans;
}

double timeline_canvas::time_rows(double y)
{
    // Order matters here: spans_of() fills places while the axis is being built, and the commands'
    // slots can be worked out only from the finished axis. The folds are drawn first and the
    // failure's mark late, since SVG paints later elements over earlier ones.
    const std::vector<happening> hs = happenings();
    std::vector<command_place> places;
    const folded_axis axis(spans_of(hs, places), tr_.end_us, LEFT, PLOT, FOLD_US, FOLD_PX);
    // A command's slot: its share of its run, whatever time it took.
    for (command_place &c : places) {
        // The command counts itself, so n is at least 1. In a run 120 px wide with three commands,
        // index 1 gets the slot from 40 to 80.
        unsigned n = 0;
        for (const command_place &d : places)
            n += d.span == c.span;
        const double x0 = axis.span_x0(c.span), w = (axis.span_x1(c.span) - x0) / n;
        c.x0 = x0 + w * c.index;
        c.x1 = c.x0 + w;
    }
    svg_.text(12, y + 14, "The run in time (long waits folded; commands and single steps widened):",
              "font-size=\"13\" font-weight=\"bold\"");
    y += 24;
    const double label_y = y, bus_y = y + LABEL_H, lines_y = bus_y + BUS_H + 10;
    const double axis_y = lines_y + LINE_H * static_cast<double>(mcusim::LINE_COUNT) + 4;

    // The folds cross the bus and the lines; the lanes above the bus stay
    // free for a callout that runs past them.
    for (const axis_piece &p : axis.pieces())
        if (p.kind == axis_piece::folded)
            fold(p, bus_y, axis_y);

    svg_.text(12, bus_y + 16, "I2C bus", "font-size=\"" + svg_number(FONT) + "\"");
    bus_steps(hs, axis, label_y, bus_y);
    for (unsigned line = 0; line < mcusim::LINE_COUNT; ++line)
        line_row(line, lines_y + LINE_H * static_cast<double>(line), axis, places);
    marks(axis, bus_y, axis_y);
    time_scale(axis, axis_y);
    return axis_y + 30;
}

void timeline_canvas::fold(const axis_piece &p, double top, double bottom)
{
    std::vector<uint64_t> waits;
    // Waits that begin inside the fold; its end is left out, so a wait that begins there is not
    // counted.
    for (const event &e : tr_.events)
        if (e.kind == event::wait && e.t_us >= p.t0 && e.t_us < p.t1)
            waits.push_back(e.end_us - e.t_us);
    std::string title = seconds(static_cast<double>(p.t1 - p.t0)) + " with nothing on the bus or the lines";
    if (!waits.empty()) {
        title += ": " + std::string(waits.size() == 1 ? "the wait " : "the waits ");
        for (size_t i = 0; i < waits.size() && i < 4; ++i)
            title += (i ? ", " : "") + seconds(static_cast<double>(waits[i]));
        if (waits.size() > 4)
            title += ", ...";
    }
    used("fold");
    svg_.rect("fold", p.x0 + 2, top, p.x1 - p.x0 - 4, bottom - top, style("fold").fill, title + " (folded)",
              kind_attr("fold"));
    // Zigzag edges: the time here is not to scale.
    for (const double ex : {p.x0 + 2, p.x1 - 2}) {
        std::string d = "M" + svg_number(ex) + " " + svg_number(top);
        for (double zy = top; zy < bottom; zy += 8)
            d += " L" + svg_number(ex + 3) + " " + svg_number(std::min(zy + 4, bottom)) + " L" + svg_number(ex) +
                 " " + svg_number(std::min(zy + 8, bottom));
        svg_.path("", d, std::string("stroke=\"") + RULE + "\" fill=\"none\" stroke-width=\"1\"");
    }
    svg_.text((p.x0 + p.x1) / 2, top + 16, seconds(static_cast<double>(p.t1 - p.t0)),
              "font-size=\"" + svg_number(SMALL) + "\" text-anchor=\"middle\" fill=\"" + SOFT_INK + "\"");
}

void timeline_canvas::bus_steps(const std::vector<happening> &hs, const folded_axis &axis, double label_y,
                                double bus_y)
{
    const std::string unit = run_.unit;
    // Bulk steps too narrow to tell apart are drawn as one band of
    // their colour, as dense as the bus was busy.
    struct band {
        // x0 and x1 are pixels, t0 and t1 the time they cover, busy the sum of the steps' own
        // durations. A count of 0 means there is no open band.
        double x0 = 0, x1 = 0;
        uint64_t busy = 0, t0 = 0, t1 = 0;
        size_t count = 0;
        std::string kind;
        const bus_step *first = nullptr, *last = nullptr;
    } b;
    // Draws the open band, if there is one, and empties it. It has to run wherever a band ends:
    // before a step of its own, before a step that does not join, and after the last step.
    auto flush = [&]() {
        if (!b.count)
            return;
        std::string title;
        if (b.count == 1) {
            title = b.first->about;
        } else {
            const bool cells = b.first->cell >= 0 && b.last->cell >= 0;
            title = cells ? unit + "s " + std::to_string(run_.cells[static_cast<size_t>(b.first->cell)].number) +
                                " to " + std::to_string(run_.cells[static_cast<size_t>(b.last->cell)].number)
                          : b.first->name + " steps";
            title += ": " + b.kind + ", " + plural(b.count, "step") + ", " +
                     seconds(static_cast<double>(b.busy)) + " on the bus in " +
                     seconds(static_cast<double>(b.t1 - b.t0));
        }
        const double w = std::max(1.0, b.x1 - b.x0);
        // The share of the time the bus was busy: 6000 of 10000 µs gives 0.6, and 1000 gives 0.3,
        // the floor that keeps the band visible. The inner maximum keeps a band of no length from
        // dividing by zero. A single step is opaque.
        const double density = b.count == 1 ? 1.0
                                            : std::clamp(static_cast<double>(b.busy) /
                                                             static_cast<double>(std::max<uint64_t>(1, b.t1 - b.t0)),
                                                         0.3, 1.0);
        std::string extra = kind_attr(b.kind) + " data-steps=\"" + std::to_string(b.count) + "\"";
        if (density < 1) {
            extra += " fill-opacity=\"" + svg_number(density) + "\"";
            used("band");
            if (density < band_density_ || band_kind_.empty()) {
                band_density_ = std::round(density * 10) / 10;
                band_kind_ = b.kind;
            }
        }
        used(b.kind);
        svg_.rect("", b.x0, bus_y, w, BUS_H, style(b.kind).fill, title, extra);
        b = band{};
    };
    for (const happening &h : hs) {
        if (!h.step)
            continue;
        const bus_step &s = *h.step;
        const std::string kind = step_fill_kind(s);
        const double x0 = axis.x(s.t_us), x1 = axis.x_end(s.end_us);
        if (!bulk(s.kind)) {
            // The open band must be drawn before this step, so that no later bulk step joins it
            // across the gap.
            flush();
            used(kind);
            // A register read is drawn as one, and named by its kind.
            const bool read = s.kind == step_kind::single && kind == s.name;
            // Each kind once, in the order first drawn, which is the order of the legend's read
            // entries.
            if (read && std::find(reads_.begin(), reads_.end(), kind) == reads_.end())
                reads_.push_back(kind);
            svg_.rect("", x0, bus_y, std::max(2.0, x1 - x0), BUS_H, style(read ? "read" : kind).fill, s.about,
                      kind_attr(kind));
            if (!s.label.empty()) {
                svg_.text((x0 + x1) / 2, label_y + NAME_Y, s.label,
                          "font-size=\"" + svg_number(SMALL) + "\" text-anchor=\"middle\"", s.about);
                svg_.text((x0 + x1) / 2, label_y + DURATION_Y, duration(s), small_text(SOFT_INK));
            }
            continue;
        }
        const bool narrow = x1 - x0 < 2;
        // A step joins when it is under 2 px wide, has the band's colour and step kind, and starts
        // less than 1.5 px after the band's end.
        if (b.count && narrow && kind == b.kind && x0 - b.x1 < 1.5 && b.first->kind == s.kind) {
            b.x1 = x1;
            b.t1 = s.end_us;
            b.busy += s.end_us - s.t_us;
            b.last = &s;
            ++b.count;
            continue;
        }
        flush();
        b = {x0, x1, s.end_us - s.t_us, s.t_us, s.end_us, 1, kind, &s, &s};
        if (!narrow)
            flush();
    }
    flush();
    bulk_labels(hs, axis, label_y);
}

// "pages 127 to 0" over each run of page or block steps.
void timeline_canvas::bulk_labels(const std::vector<happening> &hs, const folded_axis &axis, double label_y)
{
    const bus_step *first = nullptr, *last = nullptr;
    auto put = [&]() {
        if (!first || first->cell < 0 || last->cell < 0)
            return;
        const unsigned a = run_.cells[static_cast<size_t>(first->cell)].number;
        const unsigned z = run_.cells[static_cast<size_t>(last->cell)].number;
        const std::string text = a == z ? std::string(run_.unit) + " " + std::to_string(a)
                                        : std::string(run_.unit) + "s " + std::to_string(a) + " to " +
                                              std::to_string(z);
        const double x0 = axis.x(first->t_us), x1 = axis.x_end(last->end_us);
        const std::string took = seconds(static_cast<double>(last->end_us - first->t_us));
        if (std::max(svg_text_width(text, SMALL), svg_text_width(took, SMALL)) + 8 < x1 - x0) {
            svg_.text((x0 + x1) / 2, label_y + NAME_Y, text,
                      "font-size=\"" + svg_number(SMALL) + "\" text-anchor=\"middle\"");
            svg_.text((x0 + x1) / 2, label_y + DURATION_Y, took, small_text(SOFT_INK));
        }
    };
    for (const happening &h : hs) {
        // Page or block steps extend the run, and other bulk transfers in between do not end it; a
        // command or a step of its own does. Elapsed time is not looked at, unlike in spans_of().
        const bool cell_step = h.step && h.step->kind == step_kind::unit;
        if (cell_step) {
            if (!first)
                first = h.step;
            last = h.step;
        } else if (first && (!h.step || !bulk(h.step->kind))) {
            put();
            first = last = nullptr;
        }
    }
    put();
}

// The row is a dashed line up to the line's first change, then one solid path that steps between
// high and low at the right edge of each command's slot. Labels go where there is room, and the
// tooltips carry the rest.
void timeline_canvas::line_row(unsigned line, double top, const folded_axis &axis,
                               const std::vector<command_place> &places)
{
    // Whether a label over [x0, x1] stays inside the axis, clear of the
    // folds, of the failure's line and of this row's other labels.
    const double fx = failure_x(axis);
    std::vector<std::pair<double, double>> taken;
    auto clear = [&](double x0, double x1) {
        if (x0 < LEFT || x1 > LEFT + PLOT || (fx >= 0 && x0 - MARK_GAP < fx && fx < x1 + MARK_GAP))
            return false;
        for (const axis_piece &p : axis.pieces())
            if (p.kind == axis_piece::folded && x0 < p.x1 + MARK_GAP && x1 > p.x0 - MARK_GAP)
                return false;
        for (const auto &[a, b] : taken)
            if (x0 < b + MARK_GAP && x1 > a - MARK_GAP)
                return false;
        return true;
    };
    const double high = top + 4, low = top + LINE_H - 8, mid = (high + low) / 2;
    const std::string name = mcusim::LINE_NAMES[line];
    svg_.text(12, low, name, "font-size=\"" + svg_number(FONT) + "\"");
    std::vector<const command_place *> changes;
    for (const command_place &c : places)
        if (c.line->line == line)
            changes.push_back(&c);
    const std::string dashed = std::string("stroke=\"") + RULE + "\" stroke-dasharray=\"4 3\" fill=\"none\"";
    used("undriven");
    if (changes.empty()) {
        svg_.path("undriven", "M" + svg_number(LEFT) + " " + svg_number(mid) + " H" + svg_number(LEFT + PLOT),
                  dashed, name + ": never driven");
        return;
    }
    svg_.path("undriven", "M" + svg_number(LEFT) + " " + svg_number(mid) + " H" + svg_number(changes[0]->x1),
              dashed, name + ": not driven yet");
    // Two commands in a row of the same run, asserting then releasing.
    auto pulse = [&](size_t i) {
        // The bound comes first, so the last change is no pulse. Neighbouring indexes in the same
        // span mean that no other line's command lies between the two.
        return i + 1 < changes.size() && changes[i]->line->state == mcusim::LINE_ASSERTED &&
               changes[i + 1]->line->state != mcusim::LINE_ASSERTED && changes[i + 1]->span == changes[i]->span &&
               changes[i + 1]->index == changes[i]->index + 1;
    };
    std::string d;
    for (size_t i = 0; i < changes.size(); ++i) {
        const command_place &c = *changes[i];
        const event &e = *c.line;
        const bool asserted = e.state == mcusim::LINE_ASSERTED;
        const double to = asserted ? high : low;
        // Horizontal at the old level, then vertical to the new. With top at 0, asserting at x 152
        // and releasing at 192 gives "M152 4 H192 V18".
        d += i == 0 ? "M" + svg_number(c.x1) + " " + svg_number(to)
                    : " H" + svg_number(c.x1) + " V" + svg_number(to);
        // The command's slot: its label and tooltip.
        const std::string command = std::string("gpio ") + (asserted ? "w " : "c ") + name;
        // A transparent fill, unlike none, still catches the pointer, so the tooltip shows over
        // the whole slot.
        svg_.rect("command", c.x0, top, c.x1 - c.x0, LINE_H - 2, "#000000",
                  command + ": " + name + (asserted ? " asserted" : " released") + " at " +
                      seconds(static_cast<double>(e.t_us)),
                  "fill-opacity=\"0\"");
        // "on" and "off" stand right of the edge (left of it at the end
        // of the plot), "pulse" inside the pulse.
        if (i > 0 && pulse(i - 1)) {
            // This is the releasing command. Its slot starts where the asserting one ended, so the
            // slot is the pulse itself and its middle is the place for the word.
            const double w = svg_text_width("pulse", SMALL), mid_x = (c.x0 + c.x1) / 2;
            if (c.x1 - c.x0 >= w && clear(mid_x - w / 2, mid_x + w / 2)) {
                svg_.text(mid_x, low - 3, "pulse", small_text(SOFT_INK));
                taken.emplace_back(mid_x - w / 2, mid_x + w / 2);
            }
        } else if (!pulse(i)) {
            // Right of the edge, else left of it; where neither has room,
            // the tooltip says it.
            const std::string label = asserted ? "on" : "off";
            const double w = svg_text_width(label, SMALL);
            const bool right = clear(c.x1 + 4, c.x1 + 4 + w), left = !right && clear(c.x1 - 4 - w, c.x1 - 4);
            if (right || left) {
                svg_.text(right ? c.x1 + 4 : c.x1 - 4, asserted ? low : high + 9, label,
                          small_text(SOFT_INK, right ? "start" : "end"));
                taken.emplace_back(right ? c.x1 + 4 : c.x1 - 4 - w, right ? c.x1 + 4 + w : c.x1 - 4);
            }
        }
    }
    d += " H" + svg_number(LEFT + PLOT);
    svg_.path("line " + name, d, std::string("stroke=\"") + INK + "\" stroke-width=\"2\" fill=\"none\"");
}

double timeline_canvas::failure_x(const folded_axis &axis) const
{
    const flash_failure &f = run_.failure;
    if (!f.found)
        return -1;
    const bus_step *s = f.step >= 0 ? &run_.steps[static_cast<size_t>(f.step)] : nullptr;
    return s ? (axis.x(s->t_us) + axis.x_end(s->end_us)) / 2 : axis.x_end(f.t_us);
}

void timeline_canvas::marks(const folded_axis &axis, double bus_y, double bottom)
{
    const double fx = failure_x(axis);
    // Comes before the return below, because resends are marked in a run without a failure too.
    resend_marks(axis, bus_y, fx);
    if (fx < 0)
        return;
    const flash_failure &f = run_.failure;
    used("failure");
    const std::string red = style("failure").fill;
    svg_.path("", "M" + svg_number(fx) + " " + svg_number(bus_y) + " V" + svg_number(bottom),
              "stroke=\"" + red + "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"");
    svg_.path("mark failure",
              "M" + svg_number(fx - MARK_W / 2) + " " + svg_number(bus_y - 15) + " l" + svg_number(MARK_W) + " " +
                  svg_number(MARK_W) + " M" + svg_number(fx + MARK_W / 2) + " " + svg_number(bus_y - 15) + " l-" +
                  svg_number(MARK_W) + " " + svg_number(MARK_W),
              kind_attr("failure") + " stroke=\"" + red + "\" stroke-width=\"3.5\" stroke-linecap=\"round\"",
              f.text);
    // Without a cell in the map to point at, the callout stands beside the
    // mark, in the marks' lane: right of it, or left where the width ends.
    if (f.cell < 0) {
        // The reach is 10 px: half the cross, its stroke and the gap. With fx = 1150 and w = 200
        // the right side would end at 1360, past 1188, so the box starts at 940.
        const double w = callout_width(f.text), reach = MARK_W / 2 + 2 + MARK_GAP;
        callout(fx + reach + w <= WIDTH - 12 ? fx + reach : std::max(12.0, fx - reach - w), bus_y - 6, f.text);
    }
}

// A mark above each attempt sent again; attempts too close for a mark each
// share one, with their count beside it ("x4"), and make way for the
// failure's mark.
void timeline_canvas::resend_marks(const folded_axis &axis, double bus_y, double fx)
{
    // steps holds the attempts that share the mark. x1() is worked out from their number, so a
    // merge that adds attempts also widens the group by its count.
    struct group {
        double x0;
        std::vector<const bus_step *> steps;
        double x1() const
        {
            return x0 + MARK_W + (steps.size() > 1 ? 2 + svg_text_width("\u00d7" + std::to_string(steps.size()), SMALL)
                                                    : 0);
        }
    };
    std::vector<group> groups;
    for (const bus_step &s : run_.steps) {
        if (s.outcome != step_outcome::resent)
            continue;
        const double cx = (axis.x(s.t_us) + axis.x_end(s.end_us)) / 2;
        // Steps come in time order, so only the last group can be too close. Centres at 300 and
        // 310 share a mark: the first ends at 306 and the second would start at 304.
        if (!groups.empty() && cx - MARK_W / 2 < groups.back().x1() + MARK_GAP)
            groups.back().steps.push_back(&s);
        else
            groups.push_back({cx - MARK_W / 2, {&s}});
    }
    // Left of the failure's mark, merging with the group before where that
    // leaves no room.
    const double keep = MARK_W / 2 + 2 + MARK_GAP; // the cross's half and its stroke
    // Repeats until a pass changes nothing, since a shift can push a group into the one before,
    // and a merge can bring that one back against the failure's mark. Without a failure it is not
    // entered.
    for (bool moved = true; moved && fx >= 0;) {
        moved = false;
        for (size_t i = 0; i < groups.size(); ++i) {
            group &g = groups[i];
            if (g.x0 < fx + keep && g.x1() > fx - keep) {
                // Moves the group so that its right end lands on fx - keep. With fx = 500 and keep
                // = 10, a group from 490 to 502 moves by 12 and then spans 478 to 490.
                g.x0 -= g.x1() - (fx - keep);
                moved = true;
            }
            if (i > 0 && g.x0 < groups[i - 1].x1() + MARK_GAP) {
                groups[i - 1].steps.insert(groups[i - 1].steps.end(), g.steps.begin(), g.steps.end());
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
                moved = true;
                // The erase has made g invalid and shifted the indexes, so the pass starts afresh.
                break;
            }
        }
    }
    for (const group &g : groups) {
        std::string about;
        for (size_t i = 0; i < g.steps.size() && i < 4; ++i)
            about += (i ? "; " : "") + g.steps[i]->about;
        if (g.steps.size() > 4)
            about += "; and " + std::to_string(g.steps.size() - 4) + " more";
        used("resend");
        svg_.path("mark resend",
                  "M" + svg_number(g.x0) + " " + svg_number(bus_y - 10) + " h" + svg_number(MARK_W) + " l-" +
                      svg_number(MARK_W / 2) + " 9 z",
                  kind_attr("resend") + " data-attempts=\"" + std::to_string(g.steps.size()) + "\" fill=\"" +
                      style("resend").fill + "\" stroke=\"" + RESEND_EDGE + "\" stroke-width=\"0.8\"",
                  about);
        if (g.steps.size() > 1)
            svg_.text(g.x0 + MARK_W + 2, bus_y - 2, "\u00d7" + std::to_string(g.steps.size()),
                      small_text(RESEND_EDGE, "start"));
    }
}

void timeline_canvas::time_scale(const folded_axis &axis, double y)
{
    svg_.path("", "M" + svg_number(LEFT) + " " + svg_number(y) + " H" + svg_number(LEFT + PLOT),
              std::string("stroke=\"") + INK + "\"");
    const double scale = axis.px_per_us();
    const double end_x = LEFT + PLOT;
    const std::string end_text = seconds(static_cast<double>(tr_.end_us));
    const double end_w = svg_text_width(end_text, SMALL);
    double last_label = -1e9;
    auto tick = [&](double tx, double t) {
        const std::string text = seconds(t);
        const double w = svg_text_width(text, SMALL);
        // Left out when closer than 12 px to the label before, or when it would crowd the end's
        // label, for which room is kept. The end tick itself is exempt from the second test.
        if (tx - w / 2 < last_label + 12 || (tx != end_x && tx + w / 2 > end_x - end_w / 2 - 12))
            return;
        svg_.path("", "M" + svg_number(tx) + " " + svg_number(y) + " v5", std::string("stroke=\"") + INK + "\"");
        svg_.text(tx, y + 17, text, "font-size=\"" + svg_number(SMALL) + "\" text-anchor=\"middle\"");
        last_label = tx + w / 2;
    };
    tick(LEFT, 0);
    // At least 90 px between ticks: at 0.0002 px per µs that is 450000 µs, rounded up to 500000,
    // which is 100 px. Without a scale the step is 0 and the loop below skips each piece before
    // dividing by it.
    const double step = scale > 0 ? tick_step(90 / scale) : 0;
    for (const axis_piece &p : axis.pieces()) {
        if (p.kind != axis_piece::scaled || p.x1 - p.x0 < 40 || step <= 0)
            continue;
        // Starts at the first multiple of step in the piece: with t0 at 1200000 and a step of
        // 500000, at 1500000.
        for (double t = std::ceil(static_cast<double>(p.t0) / step) * step; t <= static_cast<double>(p.t1);
             t += step)
            tick(axis.x(static_cast<uint64_t>(t)), t);
    }
    tick(end_x, static_cast<double>(tr_.end_us));
}

} // namespace mcutrace::timeline_detail

// SPDX-License-Identifier: MIT
// The timeline's drawing, shared by its halves: timeline.cpp draws the
// verdict, the flash map and the legend, timeline_time.cpp the run in
// time. The page's geometry is here, the colours in timeline_style.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "flash_run.h"
#include "folded_axis.h"
#include "svg_out.h"
#include "timeline.h"
#include "timeline_style.h"

namespace mcutrace::timeline_detail {

constexpr double WIDTH = 1200, LEFT = 112, RIGHT = 28, PLOT = WIDTH - LEFT - RIGHT;
constexpr double FONT = 12, SMALL = 10.5, HEADING = 13;
// Waits this long or longer are folded to FOLD_PX; each control-line
// command gets COMMAND_PX, and a step of its own (a register read, a
// trigger) at least STEP_PX, so that its label fits above it.
constexpr uint64_t FOLD_US = 250000;
constexpr double FOLD_PX = 56, COMMAND_PX = 40, STEP_PX = 72;
// The flash map: at most this pitch a cell, and its rows.
constexpr double CELL_PITCH = 22;
constexpr unsigned ROW_SMALL = 64, ROW_LARGE = 100;
constexpr double BUS_H = 24, LINE_H = 26;
// Above the bus: a phase's name, its duration under it, then a lane for
// the marks over the bus (and the callout of a failure that struck no page
// or block).
constexpr double NAME_Y = 12, DURATION_Y = 24, MARK_LANE_H = 22, LABEL_H = 28 + MARK_LANE_H;
// A mark over the bus: its width, and the room kept between two.
constexpr double MARK_W = 12, MARK_GAP = 2;

const mark_style &style(const std::string &kind);
std::string seconds(double us); // "1.02 s", "10 ms", "385 µs"
std::string plural(size_t n, const std::string &word);
// `text` in lines no wider than `width` at `size`, broken between words.
std::vector<std::string> wrapped(const std::string &text, double size, double width);
inline std::string kind_attr(const std::string &kind)
{
    return "data-kind=\"" + kind + "\"";
}

// Something that happens in time: a step on the bus, or a control-line command.
struct happening {
    uint64_t t0, t1;
    const bus_step *step; // null: a command
    const event *line;
};

// A command in its run of commands: the run's span, its index in it, and
// the slot it is drawn in.
struct command_place {
    const event *line;
    size_t span;
    unsigned index;
    double x0, x1;
};

class timeline_canvas {
public:
    timeline_canvas(const trace &tr, const run_facts &facts)
        : tr_(tr), facts_(facts), run_(flash_run_read(tr, facts.verdict, facts.image_size))
    {
    }
    std::string draw();

private:
    void used(const std::string &kind) { drawn_.insert(kind); }
    // The verdict, and what the run was.
    double banner(double y);
    // The flash's pages or blocks in the order they are written.
    double map(double y);
    // A failure's words in a box whose text starts at left + 6, on baseline y.
    void callout(double left, double y, const std::string &text);
    static double callout_width(const std::string &text);
    // What happens, in time order: the steps and the commands.
    std::vector<happening> happenings() const;
    // Runs of bulk steps and of commands become one span each; a step of
    // its own is a span at least STEP_PX wide. Each command's place in its
    // run goes to `places`.
    static std::vector<axis_span> spans_of(const std::vector<happening> &hs, std::vector<command_place> &places);
    double time_rows(double y);
    void fold(const axis_piece &p, double top, double bottom);
    void bus_steps(const std::vector<happening> &hs, const folded_axis &axis, double label_y, double bus_y);
    // "pages 127 to 0" over each run of page or block steps.
    void bulk_labels(const std::vector<happening> &hs, const folded_axis &axis, double label_y);
    void line_row(unsigned line, double top, const folded_axis &axis, const std::vector<command_place> &places);
    // Where the failure's mark stands, or -1.
    double failure_x(const folded_axis &axis) const;
    void marks(const folded_axis &axis, double bus_y, double bottom);
    void resend_marks(const folded_axis &axis, double bus_y, double fx);
    void time_scale(const folded_axis &axis, double y);
    double legend(double y);

    const trace &tr_;
    const run_facts &facts_;
    flash_run run_;
    svg_out svg_;
    std::set<std::string> drawn_; // the kinds drawn, for the legend (and "band", "undriven")
    double band_density_ = 1;    // the palest band drawn, and its kind
    std::string band_kind_;
    std::vector<std::string> reads_; // the kinds of register read drawn, in their order
};

} // namespace mcutrace::timeline_detail

// SPDX-License-Identifier: MIT
// The picture's top and bottom: the verdict, the flash map, the legend.
#include "timeline.h"

#include "timeline_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace mcutrace {
namespace timeline_detail {

// A linear search by text. A kind without a row gets the last row's look, so a row added after
// "fold" changes that fallback. The reference is to a constant table, so callers may keep it.
const mark_style &style(const std::string &kind)
{
    for (const mark_style &s : MARK_STYLES)
        if (kind == s.kind)
            return s;
    return MARK_STYLES[std::size(MARK_STYLES) - 1];
}

// The unit follows the size, and %.3g keeps three significant digits: 12345 becomes "12.3 ms" and
// 2500000 becomes "2.5 s".
std::string seconds(double us)
{
    char text[32];
    if (us == 0)
        return "0 s";
    if (us >= 1e6)
        std::snprintf(text, sizeof text, "%.3g s", us / 1e6);
    else if (us >= 1e3)
        std::snprintf(text, sizeof text, "%.3g ms", us / 1e3);
    else
        std::snprintf(text, sizeof text, "%.3g \u00b5s", us);
    return text;
}

std::string plural(size_t n, const std::string &word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Greedy: each word joins the current line unless that would pass the width. The list starts with
// one empty line, so lines.back() is valid from the start and an empty text gives one empty line.
std::vector<std::string> wrapped(const std::string &text, double size, double width)
{
    std::vector<std::string> lines{""};
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(from, end - from);
        const std::string joined = lines.back().empty() ? word : lines.back() + " " + word;
        // A word wider than the whole width is not broken: on an empty line it goes in regardless,
        // which also avoids a blank line before it.
        if (!lines.back().empty() && svg_text_width(joined, size) > width)
            lines.push_back(word);
        else
            lines.back() = joined;
        from = end + 1;
    }
    return lines;
}

// Each part draws from the y it is given and returns the y where it ends. The legend has to come
// after the map and the time rows, because they record the kinds, register reads and palest band
// it lists. The header is put in front of the collected marks only here, since the height is known
// last.
std::string timeline_canvas::draw()
{
    double y = banner(12);
    y = map(y + 14);
    y = time_rows(y + 16);
    y = legend(y + 14);
    const int height = static_cast<int>(std::ceil(y + 12));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           svg_number(WIDTH) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + svg_number(WIDTH) +
           " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\" fill=\"" + INK + "\">\n" +
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" + svg_.str() + "</svg>\n";
}

// The verdict, and what the run was.
double timeline_canvas::banner(double y)
{
    // The verdict's kind picks one of three looks, while data-verdict keeps the exact name:
    // "lacks" and "untouched" share the red banner, "written" and anything else the neutral one.
    const flash_verdict &v = run_.verdict;
    const bool good = v.kind == flash_verdict::holds;
    const bool bad = v.kind == flash_verdict::lacks || v.kind == flash_verdict::untouched;
    const banner_style &b = good ? BANNER_GOOD : bad ? BANNER_BAD : BANNER_UNSURE;
    const char *name = good ? "holds" : v.kind == flash_verdict::lacks ? "lacks"
                                        : v.kind == flash_verdict::untouched ? "untouched"
                                        : v.kind == flash_verdict::written ? "written" : "unknown";
    const double h = 64;
    svg_.rect("verdict", 12, y, WIDTH - 24, h, b.fill, facts_.report,
              std::string("data-verdict=\"") + name + "\" stroke=\"" + b.edge + "\" stroke-width=\"2\" rx=\"6\"");
    const double cx = 44, cy = y + h / 2;
    svg_.raw("<circle cx=\"" + svg_number(cx) + "\" cy=\"" + svg_number(cy) + "\" r=\"17\" fill=\"" + b.edge +
             "\"/>\n");
    std::string icon;
    if (good)
        icon = "M" + svg_number(cx - 8) + " " + svg_number(cy + 1) + " l6 6 l11 -13";
    else if (bad)
        icon = "M" + svg_number(cx - 7) + " " + svg_number(cy - 7) + " l14 14 M" + svg_number(cx + 7) + " " +
               svg_number(cy - 7) + " l-14 14";
    else
        icon = "M" + svg_number(cx - 7) + " " + svg_number(cy) + " h14";
    svg_.path("", icon, "stroke=\"#ffffff\" stroke-width=\"4\" stroke-linecap=\"round\" fill=\"none\"");
    svg_.text(74, y + 29, v.headline, "font-size=\"22\" font-weight=\"bold\" fill=\"" + std::string(b.ink) + "\"");
    if (!v.detail.empty())
        svg_.text(74, y + 51, v.detail, "font-size=\"14\" fill=\"" + std::string(b.ink) + "\"");
    if (!v.ending.empty())
        svg_.text(WIDTH - 28, y + 29, v.ending,
                  "font-size=\"14\" text-anchor=\"end\" fill=\"" + std::string(b.ink) + "\"");

    std::string about = facts_.title + " \u2014 ";
    if (run_.address && !run_.cells.empty()) {
        about += plural(run_.cells.size(), run_.unit) + " of " + std::to_string(run_.unit_bytes) +
                 " bytes";
        if (run_.resends)
            about += ", " + plural(run_.resends, "resend");
        about += "; ";
    }
    const std::string total = seconds(static_cast<double>(tr_.end_us));
    about += plural(run_.transfers, "transfer") + " in " + total;
    svg_.text(12, y + h + 22, about, "font-size=\"13\" fill=\"" + std::string(SOFT_INK) + "\"");
    // What the picture's time is: not the seconds the tool prints alone.
    std::string time = "The picture's " + total + " are the board's " + (tr_.real_time ? "real " : "") +
                       "clock, on which the tool counts its own seconds (" +
                       seconds(static_cast<double>(tr_.clock_us)) + " here)";
    // Either time being non-zero brings in both phrases. The bus time is a total, the command time
    // is per command, so the count of commands goes with it.
    if (tr_.bus_us || tr_.command_us)
        time += ", plus what the simulated board takes no time for: " + seconds(static_cast<double>(tr_.bus_us)) +
                " for the transfers on a 100 kHz bus and " + seconds(static_cast<double>(LINE_COMMAND_US)) +
                " for each of its " + plural(tr_.commands, "line command");
    time += ".";
    double ty = y + h + 22;
    for (const std::string &line : wrapped(time, FONT, WIDTH - 24)) {
        ty += 17;
        svg_.text(12, ty, line, "font-size=\"" + svg_number(FONT) + "\" fill=\"" + std::string(SOFT_INK) + "\"");
    }
    return ty + 4;
}

// The flash's pages or blocks in the order they are written.
double timeline_canvas::map(double y)
{
    const std::vector<flash_cell> &cells = run_.cells;
    // Returning here also protects what follows: cells.front() and the division by the number of
    // columns need at least one cell.
    if (cells.empty()) {
        svg_.text(12, y + 16, "Nothing was written to an MCU's flash.", "font-size=\"13\" font-weight=\"bold\"");
        return y + 24;
    }
    const std::string unit = run_.unit;
    char address[16];
    std::snprintf(address, sizeof address, "0x%02x", run_.address);
    svg_.text(12, y + 14,
              std::string("The flash at ") + address + ", " + plural(cells.size(), unit) +
                  " in the order they are written (" + unit + " " + std::to_string(cells.front().number) +
                  " first):",
              "font-size=\"13\" font-weight=\"bold\"");
    y += 24;
    // Up to 64 cells make one row, up to 128 rows of 64, more than that rows of 100: 128 cells
    // give 2 rows of 64, 256 give 3 of 100.
    const size_t columns = cells.size() <= ROW_SMALL ? cells.size()
                           : cells.size() <= 2 * ROW_SMALL ? ROW_SMALL
                                                            : ROW_LARGE;
    // Rounded down to whole pixels so that the row fits in PLOT (1060): 32 columns would allow 33
    // and are held to 22, 64 get 16 and 100 get 10.
    const double pitch = std::min(CELL_PITCH, std::floor(PLOT / static_cast<double>(columns)));
    const double size = std::max(2.0, pitch - 2);
    const size_t rows = (cells.size() + columns - 1) / columns;
    double failed_x = -1, failed_y = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const flash_cell &c = cells[i];
        const double cx = LEFT + static_cast<double>(i % columns) * pitch;
        const double cy = y + static_cast<double>(i / columns) * pitch;
        if (i % columns == 0)
            svg_.text(LEFT - 8, cy + size, (i == 0 ? unit + " " : std::string()) + std::to_string(c.number),
                      "font-size=\"" + svg_number(std::min(SMALL, pitch)) + "\" text-anchor=\"end\" fill=\"" +
                          SOFT_INK + "\"");
        const std::string kind = cell_state_name(c.state);
        // The state's name is the key to its style, its data-kind and its legend entry; the legend
        // leaves out kinds that were not recorded.
        used(kind);
        std::string title = unit + " " + std::to_string(c.number) + ": ";
        switch (c.state) {
        case cell_state::verified: title += run_.face->taken; break;
        case cell_state::resent:
            title += "sent " + std::to_string(c.sends) + " times, then " + run_.face->taken_word;
            break;
        case cell_state::failed: title += "failed: " + c.note; break;
        case cell_state::not_reached: title += "not reached: it holds what it held before this run"; break;
        }
        std::string extra = kind_attr(kind) + " data-number=\"" + std::to_string(c.number) + "\" data-sends=\"" +
                            std::to_string(c.sends) + "\"";
        if (c.state == cell_state::not_reached)
            extra += std::string(" stroke=\"") + NOT_REACHED_EDGE + "\" stroke-width=\"0.8\"";
        if (c.state == cell_state::failed)
            extra += " stroke=\"#5a0000\" stroke-width=\"1.5\"";
        svg_.rect("", cx, cy, size, size, style(kind).fill, title, extra);
        // The digits need a cell of 11 px: rows of 64 have 14 px cells, rows of 100 only 8, where
        // the tooltip tells the count instead.
        if (c.state == cell_state::resent && size >= 11)
            svg_.text(cx + size / 2, cy + size - 3, std::to_string(c.sends),
                      "font-size=\"" + svg_number(size - 3) +
                          "\" text-anchor=\"middle\" fill=\"#ffffff\" font-weight=\"bold\"");
        // Compared as int because failure.cell is negative when no cell was struck, and then
        // nothing matches.
        if (static_cast<int>(i) == run_.failure.cell) {
            failed_x = cx;
            failed_y = cy;
        }
    }
    y += static_cast<double>(rows) * pitch;
    // A failure without a cell gets its callout from marks() instead, beside its mark on the bus.
    if (run_.failure.found && failed_x >= 0) {
        // The callout under the map, a leader to it from the cell's side
        // down the gap between two columns, past the cells below it.
        const double ty = y + 22, gap_x = failed_x + size + (pitch - size) / 2;
        // Goes from the failed cell's half height down to ty - 15, the top edge of the box that
        // callout() draws. With a pitch of 16 the line runs 15 px right of the cell's left edge,
        // in the middle of the gap.
        svg_.path("leader", "M" + svg_number(gap_x) + " " + svg_number(failed_y + size / 2) + " V" +
                                svg_number(ty - 15),
                  std::string("stroke=\"") + style("failed").fill + "\" stroke-width=\"" +
                      svg_number(std::min(2.0, pitch - size)) + "\"");
        const double w = callout_width(run_.failure.text);
        // The box starts 16 px left of the leader, so that the leader meets its top edge, and is
        // moved in where it would pass the 12 px page margins.
        callout(std::clamp(gap_x - 16, 12.0, WIDTH - 12 - w), ty, run_.failure.text);
        y = ty + 6;
    }
    return y;
}

// Six pixels of padding on each side, matching the left + 6 where callout() puts the text. Callers
// use it to place the box before it is drawn.
double timeline_canvas::callout_width(const std::string &text)
{
    return svg_text_width(text, HEADING) + 12;
}

void timeline_canvas::callout(double left, double y, const std::string &text)
{
    const double w = callout_width(text);
    svg_.rect("callout", left, y - 15, w, 20, "#ffffff", "",
              std::string("stroke=\"") + style("failed").fill + "\" stroke-width=\"1.5\" rx=\"3\"");
    svg_.text(left + 6, y, text,
              "font-size=\"" + svg_number(HEADING) + "\" font-weight=\"bold\" fill=\"" + BANNER_BAD.ink + "\"");
}

double timeline_canvas::legend(double y)
{
    double lx = LEFT;
    // Indexed by the value of cell_state, so its values have to stay within 0 to 3; a fifth state
    // needs a larger array.
    size_t counts[4] = {};
    for (const flash_cell &c : run_.cells)
        ++counts[static_cast<size_t>(c.state)];
    // The legend's entries: each kind drawn, in the styles' order, the
    // register reads where their row stands.
    struct entry {
        std::string kind, label;
        const mark_style *look;
    };
    std::vector<entry> entries;
    for (const mark_style &m : MARK_STYLES) {
        // After the cells' kinds, the band their steps may be drawn as.
        if (std::string(m.kind) == "read" && drawn_.count("band"))
            entries.push_back({"band", std::string(run_.face ? run_.face->unit_step : "step") +
                                           "s too close to tell apart, one band: the paler, the less the bus was busy",
                               &style(band_kind_)});
        // The "read" row stands for several kinds: it gives one entry for each name in reads_,
        // with the row's colour, and none when no register was read.
        if (std::string(m.kind) == "read") {
            for (const std::string &kind : reads_)
                entries.push_back({kind, kind + " read", &m});
            continue;
        }
        // "undriven" has no row in MARK_STYLES, so its look is null and the drawing below must
        // handle it first.
        if (std::string(m.kind) == "fold" && drawn_.count("undriven"))
            entries.push_back({"undriven", "line not driven yet, or never", nullptr});
        if (!drawn_.count(m.kind))
            continue;
        std::string label = std::string(m.kind) == "verified" && run_.face ? run_.face->taken_word : m.label;
        // Adds the number of cells in that state, as in "failed (1)". A kind may come from a bus
        // step alone, with no cell in that state; then no count is written.
        for (cell_state s : {cell_state::verified, cell_state::resent, cell_state::failed, cell_state::not_reached})
            if (std::string(m.kind) == cell_state_name(s) && counts[static_cast<size_t>(s)] > 0)
                label += " (" + std::to_string(counts[static_cast<size_t>(s)]) + ")";
        if (std::string(m.kind) == "resend")
            label = std::string(run_.unit) + " " + label;
        if (std::string(m.kind) == "command" && run_.face)
            label = run_.face->commands;
        entries.push_back({m.kind, label, &m});
    }
    for (const entry &e : entries) {
        const std::string &label = e.label;
        const double w = 18 + svg_text_width(label, FONT) + 18;
        if (lx + w > WIDTH - 12) {
            lx = LEFT;
            y += 20;
        }
        svg_.raw("<g class=\"legend\" data-legend=\"" + e.kind + "\">");
        // These two leave the loop early: "undriven" has a null look, which must not reach the
        // dereference below, and a band's swatch is drawn as pale as the palest band.
        if (e.kind == "undriven" || e.kind == "band") {
            if (e.kind == "undriven")
                svg_.path("", "M" + svg_number(lx) + " " + svg_number(y + 5) + " h12",
                          std::string("stroke=\"") + RULE + "\" stroke-dasharray=\"4 3\" fill=\"none\"");
            else
                svg_.rect("", lx, y - 1, 12, 12, e.look->fill, "",
                          "fill-opacity=\"" + svg_number(band_density_) + "\"");
            svg_.text(lx + 18, y + 10, label, "font-size=\"" + svg_number(FONT) + "\"");
            svg_.raw("</g>\n");
            lx += w;
            continue;
        }
        const mark_style &m = *e.look;
        const std::string kind = m.kind;
        if (kind == "resend")
            svg_.path("", "M" + svg_number(lx) + " " + svg_number(y) + " h12 l-6 10 z",
                      std::string("fill=\"") + m.fill + "\"");
        else if (kind == "failure")
            svg_.path("", "M" + svg_number(lx + 1) + " " + svg_number(y) + " l10 10 M" + svg_number(lx + 11) +
                              " " + svg_number(y) + " l-10 10",
                      std::string("stroke=\"") + m.fill + "\" stroke-width=\"3\" stroke-linecap=\"round\"");
        else
            svg_.rect("", lx, y - 1, 12, 12, m.fill, "",
                      kind == "not-reached" || kind == "fold"
                          ? std::string("stroke=\"") + NOT_REACHED_EDGE + "\""
                          : "");
        svg_.text(lx + 18, y + 10, label, "font-size=\"" + svg_number(FONT) + "\"");
        svg_.raw("</g>\n");
        lx += w;
    }
    return y + 14;
}

} // namespace timeline_detail

void timeline_write(const trace &tr, const run_facts &facts, const std::string &path)
{
    // The whole picture is drawn before the file is opened, so an exception while drawing leaves
    // an existing file as it was. The canvas holds references to tr and facts, which outlive this
    // expression.
    const std::string svg = timeline_detail::timeline_canvas(tr, facts).draw();
    std::ofstream out(path, std::ios::trunc);
    out << svg;
    // Flushing here brings out write errors while they can still be reported; the destructor would
    // drop them. A file that could not be opened fails this test too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace mcutrace

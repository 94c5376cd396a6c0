// SPDX-License-Identifier: MIT
#include "timeline.h"

#include "sim_names.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace mcutrace {
namespace {

constexpr unsigned PAGE_ADDRESS = 0x51, FRAMED_ADDRESS = 0x50;
constexpr uint8_t BOOT_VERSION_REG = 0x51, CHECKSUM_REG = 0x4a, COMMAND_REG = 0x48, COMMIT = 0x01;
constexpr uint8_t PAGE_WINDOW_END = 0x40;
constexpr uint8_t VERSION_REG = 0x01, FRAME_START = 0x12, FRAME_DATA = 0x02;

bool register_read(const transaction &t, uint8_t reg)
{
    return t.msgs.size() == 2 && !t.msgs[0].read && t.msgs[0].bytes.size() == 1 && t.msgs[0].bytes[0] == reg &&
           t.msgs[1].read;
}

const char *phase_of(const transaction &t)
{
    const message &m = t.msgs[0];
    if (m.address == PAGE_ADDRESS)
        return register_read(t, BOOT_VERSION_REG) ? "boot-version" : "pages";
    if (m.address == FRAMED_ADDRESS) {
        if (register_read(t, VERSION_REG))
            return "version";
        if (!m.read && !m.bytes.empty() && m.bytes[0] == FRAME_START)
            return "frames";
    }
    return "other";
}

struct colour {
    const char *phase;
    const char *fill;
    const char *label;
};
constexpr colour COLOURS[] = {
    {"boot-version", "#1f77b4", "boot-version read"},
    {"pages", "#2ca02c", "page transfers"},
    {"version", "#9467bd", "version probe"},
    {"frames", "#17becf", "frame transfers"},
    {"other", "#7f7f7f", "other transfers"},
    {"resend", "#d62728", "resend"},
    {"nak", "#ff7f0e", "NAK / failed"},
    {"wait", "#c7c7c7", "wait"},
};

const char *fill_of(const std::string &phase)
{
    for (const colour &c : COLOURS)
        if (phase == c.phase)
            return c.fill;
    return "#000000";
}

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
        std::snprintf(text, sizeof text, "%.3g us", us);
    return text;
}

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// A tick step of 1, 2 or 5 times a power of ten, for about eight ticks.
double tick_step(double span_us)
{
    const double raw = span_us / 8;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0})
        if (f * power >= raw)
            return f * power;
    return 10 * power;
}

} // namespace

phases phases_of(const trace &tr)
{
    phases out;
    size_t index = 0;
    bool checksum_read = false; // since the last commit
    std::set<unsigned> frames_sent;
    for (const event &e : tr.events) {
        if (e.kind != event::transfer)
            continue;
        const transaction &t = e.tr;
        const std::string phase = phase_of(t);
        if (out.bands.empty() || out.bands.back().phase != phase)
            out.bands.push_back({phase, index, 0, e.t_us, e.end_us});
        band &b = out.bands.back();
        ++b.count;
        b.end_us = e.end_us;

        const message &m = t.msgs[0];
        if (!t.ok())
            out.marks.push_back({"nak", index, e.t_us});
        if (m.address == PAGE_ADDRESS && !m.read && !m.bytes.empty()) {
            if (register_read(t, CHECKSUM_REG) && t.ok()) {
                checksum_read = true;
            } else if (m.bytes.size() == 2 && m.bytes[0] == COMMAND_REG && m.bytes[1] == COMMIT) {
                checksum_read = false;
            } else if (m.bytes[0] < PAGE_WINDOW_END && checksum_read) {
                out.marks.push_back({"resend", index, e.t_us});
                checksum_read = false;
            }
        }
        if (m.address == FRAMED_ADDRESS && phase == "frames" && m.bytes.size() >= 6 && m.bytes[1] == FRAME_DATA) {
            const unsigned number = static_cast<unsigned>(m.bytes[4] << 8 | m.bytes[5]);
            if (!frames_sent.insert(number).second)
                out.marks.push_back({"resend", index, e.t_us});
        }
        ++index;
    }
    return out;
}

void timeline_write(const trace &tr, const std::string &title, const std::string &path)
{
    constexpr int WIDTH = 1200, LEFT = 130, RIGHT = 30, ROW = 34, TOP = 44;
    constexpr int PLOT = WIDTH - LEFT - RIGHT;
    // A little room after the last event, so that a final read shows whole.
    const double span = tr.end_us > 0 ? static_cast<double>(tr.end_us) * 1.01 : 1;
    auto x = [&](uint64_t t) { return LEFT + PLOT * (static_cast<double>(t) / span); };
    const int bus_y = TOP + ROW * static_cast<int>(mcusim::LINE_COUNT);
    const int wait_y = bus_y + ROW + 6;
    const int axis_y = wait_y + ROW;
    const int legend_y = axis_y + 40;
    const int height = legend_y + 30;

    const phases ph = phases_of(tr);
    std::ostringstream svg;
    svg.setf(std::ios::fixed);
    svg.precision(2);
    size_t transfers = 0;
    for (const band &b : ph.bands)
        transfers += b.count;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << WIDTH << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << WIDTH << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<text x=\"" << LEFT << "\" y=\"22\" font-size=\"15\">" << escaped(title) << ": " << transfers
        << " transfers in " << seconds(span) << "</text>\n";

    // The control lines: high while asserted (w), low while released (c),
    // dashed at mid-level until first driven.
    for (unsigned line = 0; line < mcusim::LINE_COUNT; ++line) {
        const int y0 = TOP + ROW * static_cast<int>(line);
        const double high = y0 + 6, low = y0 + ROW - 8, mid = (high + low) / 2;
        svg << "<text x=\"10\" y=\"" << low << "\">" << mcusim::LINE_NAMES[line] << "</text>\n";
        double at = LEFT;
        double level = mid;
        bool driven = false;
        std::ostringstream d;
        d.setf(std::ios::fixed);
        d.precision(2);
        for (const event &e : tr.events) {
            if (e.kind != event::line_change || e.line != line)
                continue;
            const double to = e.state == mcusim::LINE_ASSERTED ? high : low;
            if (!driven) {
                svg << "<path class=\"undriven\" d=\"M" << at << " " << mid << " H" << x(e.t_us)
                    << "\" stroke=\"#999999\" stroke-dasharray=\"4 3\" fill=\"none\"/>\n";
                d << "M" << x(e.t_us) << " " << to;
                driven = true;
            } else {
                d << " H" << x(e.t_us) << " V" << to;
            }
            at = x(e.t_us);
            level = to;
        }
        if (driven) {
            d << " H" << LEFT + PLOT;
            svg << "<path class=\"line " << mcusim::LINE_NAMES[line] << "\" d=\"" << d.str()
                << "\" stroke=\"#000000\" stroke-width=\"1.5\" fill=\"none\"/>\n";
        } else {
            svg << "<path class=\"undriven\" d=\"M" << LEFT << " " << level << " H" << LEFT + PLOT
                << "\" stroke=\"#999999\" stroke-dasharray=\"4 3\" fill=\"none\"/>\n";
        }
    }

    // The bus: the version reads drawn over the transfers, and at least
    // 3 px wide, so that a single read shows.
    svg << "<text x=\"10\" y=\"" << bus_y + 22 << "\">I2C bus</text>\n";
    for (const bool probes : {false, true}) {
        for (const band &b : ph.bands) {
            if ((b.phase == "boot-version" || b.phase == "version") != probes)
                continue;
            const double x0 = x(b.t_us), w = std::max(3.0, x(b.end_us) - x0);
            const int y = probes ? bus_y + 6 : bus_y, h = probes ? ROW - 16 : ROW - 4;
            svg << "<rect class=\"phase " << b.phase << "\" data-first=\"" << b.first << "\" data-transfers=\""
                << b.count << "\" x=\"" << x0 << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
                << "\" fill=\"" << fill_of(b.phase) << "\"><title>" << b.phase << ": " << b.count
                << " transfers from " << seconds(static_cast<double>(b.t_us)) << "</title></rect>\n";
        }
    }
    for (const mark &m : ph.marks)
        svg << "<rect class=\"mark " << m.kind << "\" data-transfer=\"" << m.transfer << "\" x=\"" << x(m.t_us) - 1
            << "\" y=\"" << bus_y - 4 << "\" width=\"3\" height=\"" << ROW + 4 << "\" fill=\"" << fill_of(m.kind)
            << "\"/>\n";

    svg << "<text x=\"10\" y=\"" << wait_y + 16 << "\">waits</text>\n";
    for (const event &e : tr.events)
        if (e.kind == event::wait)
            svg << "<rect class=\"wait\" data-us=\"" << e.end_us - e.t_us << "\" x=\"" << x(e.t_us) << "\" y=\""
                << wait_y << "\" width=\"" << std::max(1.0, x(e.end_us) - x(e.t_us)) << "\" height=\""
                << ROW - 12 << "\" fill=\"" << fill_of("wait") << "\" stroke=\"#888888\" stroke-width=\"0.5\"/>\n";

    // The time scale.
    svg << "<path d=\"M" << LEFT << " " << axis_y << " H" << LEFT + PLOT << "\" stroke=\"#000000\"/>\n";
    const double step = tick_step(span);
    for (double t = 0; t <= span; t += step) {
        const double tx = x(static_cast<uint64_t>(t));
        svg << "<path d=\"M" << tx << " " << axis_y << " v5\" stroke=\"#000000\"/><text x=\"" << tx << "\" y=\""
            << axis_y + 18 << "\" text-anchor=\"middle\">" << seconds(t) << "</text>\n";
    }

    // The legend.
    double lx = LEFT;
    for (const colour &c : COLOURS) {
        svg << "<rect x=\"" << lx << "\" y=\"" << legend_y << "\" width=\"12\" height=\"12\" fill=\"" << c.fill
            << "\"/><text x=\"" << lx + 16 << "\" y=\"" << legend_y + 11 << "\">" << c.label << "</text>\n";
        lx += 22 + 7.0 * static_cast<double>(std::string(c.label).size());
    }
    svg << "</svg>\n";

    std::ofstream out(path, std::ios::trunc);
    out << svg.str();
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace mcutrace

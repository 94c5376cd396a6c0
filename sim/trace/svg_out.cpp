// SPDX-License-Identifier: MIT
#include "svg_out.h"

#include <cmath>
#include <cstdio>

namespace mcutrace {

// Builds SVG as one growing string: each drawing method appends a finished element to it, in the
// order of the calls, so later marks lie over earlier ones. Coordinates go through the number
// formatter, and text and titles through the escaper. Classes, fills, path data and extra
// attributes are appended as given, so a caller must pass them ready for use inside a tag.
std::string svg_escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string svg_number(double v)
{
    // Rounding comes before the test for a whole number, so 12.04 becomes "12" and not "12.0",
    // while 12.46 becomes "12.5".
    const double r = std::round(v * 10) / 10;
    char text[32];
    if (r == std::floor(r))
        std::snprintf(text, sizeof text, "%.0f", r);
    else
        std::snprintf(text, sizeof text, "%.1f", r);
    return text;
}

double svg_text_width(const std::string &text, double size)
{
    // UTF-8 continuation bytes add nothing; DejaVu Sans averages 0.6 em.
    double chars = 0;
    // A two-byte character such as c3 a9 counts once, because a9 & c0 is 80. Ten characters at 13
    // px give 78.
    for (unsigned char c : text)
        chars += (c & 0xc0) != 0x80;
    return chars * size * 0.6;
}

// Expects the start tag still open, without its closing bracket. The tag must be the one that was
// opened, as it is written again only when there is a title.
void svg_out::close_with(const char *tag, const std::string &title)
{
    if (title.empty()) {
        out_ += "/>\n";
        return;
    }
    out_ += "><title>" + svg_escaped(title) + "</title></" + tag + ">\n";
}

void svg_out::rect(const std::string &cls, double x, double y, double w, double h, const std::string &fill,
                   const std::string &title, const std::string &extra)
{
    out_ += "<rect";
    if (!cls.empty())
        out_ += " class=\"" + cls + "\"";
    out_ += " x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" width=\"" + svg_number(w) + "\" height=\"" +
            svg_number(h) + "\" fill=\"" + fill + "\"";
    if (!extra.empty())
        out_ += " " + extra;
    close_with("rect", title);
}

void svg_out::path(const std::string &cls, const std::string &d, const std::string &extra, const std::string &title)
{
    out_ += "<path";
    if (!cls.empty())
        out_ += " class=\"" + cls + "\"";
    out_ += " d=\"" + d + "\"";
    if (!extra.empty())
        out_ += " " + extra;
    close_with("path", title);
}

void svg_out::text(double x, double y, const std::string &text, const std::string &attrs, const std::string &title)
{
    out_ += "<text x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\"";
    if (!attrs.empty())
        out_ += " " + attrs;
    out_ += ">" + svg_escaped(text);
    // The title goes inside the element, after its words, which is why this method closes the
    // element itself.
    if (!title.empty())
        out_ += "<title>" + svg_escaped(title) + "</title>";
    out_ += "</text>\n";
}

} // namespace mcutrace

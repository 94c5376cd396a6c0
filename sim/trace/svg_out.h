// SPDX-License-Identifier: MIT
// Writing SVG by hand, small: numbers with at most one decimal, text
// escaped, and a mark's tooltip as its <title>.
#pragma once

#include <string>

namespace mcutrace {

std::string svg_escaped(const std::string &text);
std::string svg_number(double v); // "12", "12.5"

// A width for text in the sans-serif face at `size` px: an estimate good
// enough to keep labels apart.
double svg_text_width(const std::string &text, double size);

class svg_out {
public:
    // `<rect class=... x y width height fill ...extra><title>..</title></rect>`;
    // an empty title draws none.
    void rect(const std::string &cls, double x, double y, double w, double h, const std::string &fill,
              const std::string &title, const std::string &extra = "");
    void path(const std::string &cls, const std::string &d, const std::string &extra,
              const std::string &title = "");
    // `attrs` such as `font-size="12" text-anchor="end"`.
    void text(double x, double y, const std::string &text, const std::string &attrs = "",
              const std::string &title = "");
    void raw(const std::string &s) { out_ += s; }
    const std::string &str() const { return out_; }

private:
    void close_with(const char *tag, const std::string &title);
    std::string out_;
};

} // namespace mcutrace

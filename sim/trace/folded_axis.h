// SPDX-License-Identifier: MIT
// A time axis that gives a picture's width to what happens in it. The
// activity comes as spans in time order; between two spans, a gap of at
// least `fold_us` is folded to `fold_px` (its length is written instead),
// and a shorter one is drawn to scale. A span is drawn exactly `fixed_px`
// wide when that is set (a run of control-line commands), at least
// `min_px` wide (a single register read), or else to scale; the scale is
// whatever fills the width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mcutrace {

struct axis_span {
    uint64_t t0 = 0, t1 = 0;
    double fixed_px = 0; // > 0: exactly this wide
    double min_px = 0;   // at least this wide
};

struct axis_piece {
    enum kind_t { scaled, folded, widened } kind = scaled; // widened: a span drawn wider than to scale
    uint64_t t0 = 0, t1 = 0;
    double x0 = 0, x1 = 0;
};

class folded_axis {
public:
    // The axis runs from 0 to `end_us` over [x0, x0 + width].
    folded_axis(std::vector<axis_span> spans, uint64_t end_us, double x0, double width, uint64_t fold_us,
                double fold_px);
    // Where something starting at t begins, and where something ending at t
    // ends: they differ only around a span that takes no time (commands
    // on a real clock can share a microsecond), which both leave whole.
    double x(uint64_t t_us) const;
    double x_end(uint64_t t_us) const;
    // Where the Nth span of the constructor's was drawn.
    double span_x0(size_t n) const { return pieces_[span_piece_[n]].x0; }
    double span_x1(size_t n) const { return pieces_[span_piece_[n]].x1; }
    const std::vector<axis_piece> &pieces() const { return pieces_; }
    double px_per_us() const { return scale_; }

private:
    double at(std::vector<axis_piece>::const_iterator p, uint64_t t) const;
    std::vector<axis_piece> pieces_;
    std::vector<size_t> span_piece_;
    double scale_ = 0;
};

} // namespace mcutrace

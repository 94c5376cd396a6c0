// SPDX-License-Identifier: MIT
// A time axis that gives a picture's width to what happens in it. The
// activity comes as spans in time order; between two spans, a gap of at
// least `fold_us` is folded to `fold_px` (its length is written instead),
// and a shorter one is drawn to scale. A span is drawn exactly `fixed_px`
// wide when that is set (a run of control-line commands), at least
// `min_px` wide (a single register read), or else to scale; the scale is
// whatever fills the width.
#pragma once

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
    double x(uint64_t t_us) const;
    const std::vector<axis_piece> &pieces() const { return pieces_; }
    double px_per_us() const { return scale_; }

private:
    std::vector<axis_piece> pieces_;
    double scale_ = 0;
};

} // namespace mcutrace

// SPDX-License-Identifier: MIT
#include "folded_axis.h"

#include <algorithm>

namespace mcutrace {
namespace {

// Never more than this share of the width goes to what is not to scale.
constexpr double MOST_UNSCALED = 0.7;
// Enough rounds for the spans that reach their minimum to settle.
constexpr int SCALE_ROUNDS = 8;

struct piece_plan {
    axis_piece piece;
    double fixed = 0, min = 0; // as in axis_span; a fold is fixed
};

} // namespace

folded_axis::folded_axis(std::vector<axis_span> spans, uint64_t end_us, double x0, double width, uint64_t fold_us,
                         double fold_px)
{
    // The pieces: the spans and the gaps around them, covering [0, end_us].
    std::vector<piece_plan> plan;
    uint64_t at = 0;
    auto gap = [&](uint64_t to) {
        if (to <= at)
            return;
        piece_plan p;
        p.piece.t0 = at;
        p.piece.t1 = to;
        if (to - at >= fold_us) {
            p.piece.kind = axis_piece::folded;
            p.fixed = fold_px;
        }
        plan.push_back(p);
        at = to;
    };
    for (axis_span s : spans) {
        s.t0 = std::max(s.t0, at);
        s.t1 = std::max(s.t1, s.t0);
        gap(s.t0);
        piece_plan p;
        p.piece.t0 = s.t0;
        p.piece.t1 = s.t1;
        p.fixed = s.fixed_px;
        p.min = s.min_px;
        span_piece_.push_back(plan.size());
        plan.push_back(p);
        at = s.t1;
    }
    gap(end_us);

    // The scale: what the fixed pieces and the minimums leave, over the time to scale.
    double fixed = 0;
    for (const piece_plan &p : plan)
        fixed += p.fixed;
    std::vector<bool> at_min(plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        at_min[i] = plan[i].fixed == 0 && plan[i].min > 0;
    double shrink = 1;
    for (int round = 0; round < SCALE_ROUNDS; ++round) {
        double unscaled = fixed, us = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            if (at_min[i])
                unscaled += plan[i].min;
            else if (plan[i].fixed == 0)
                us += static_cast<double>(plan[i].piece.t1 - plan[i].piece.t0);
        }
        shrink = unscaled > MOST_UNSCALED * width ? MOST_UNSCALED * width / unscaled : 1;
        if (us == 0) {
            // Nothing to scale: the rest fills the width.
            shrink = unscaled > 0 ? width / unscaled : 1;
            scale_ = 0;
            break;
        }
        scale_ = (width - unscaled * shrink) / us;
        bool changed = false;
        for (size_t i = 0; i < plan.size(); ++i) {
            const double to_scale = scale_ * static_cast<double>(plan[i].piece.t1 - plan[i].piece.t0);
            const bool below = plan[i].fixed == 0 && plan[i].min > 0 && to_scale < plan[i].min * shrink;
            changed = changed || below != at_min[i];
            at_min[i] = below;
        }
        if (!changed)
            break;
    }

    double x = x0;
    for (size_t i = 0; i < plan.size(); ++i) {
        axis_piece p = plan[i].piece;
        double w;
        if (plan[i].fixed > 0) {
            w = plan[i].fixed * shrink;
            if (p.kind != axis_piece::folded)
                p.kind = axis_piece::widened;
        } else if (at_min[i]) {
            w = plan[i].min * shrink;
            p.kind = axis_piece::widened;
        } else {
            w = scale_ * static_cast<double>(p.t1 - p.t0);
        }
        p.x0 = x;
        p.x1 = x + w;
        x = p.x1;
        pieces_.push_back(p);
    }
}

double folded_axis::at(std::vector<axis_piece>::const_iterator p, uint64_t t) const
{
    if (p == pieces_.end())
        return pieces_.back().x1;
    const double span = static_cast<double>(p->t1 - p->t0);
    const double within = span > 0 ? static_cast<double>(std::clamp(t, p->t0, p->t1) - p->t0) / span : 0;
    return p->x0 + (p->x1 - p->x0) * within;
}

double folded_axis::x(uint64_t t) const
{
    if (pieces_.empty())
        return 0;
    // The first piece that ends after t.
    return at(std::upper_bound(pieces_.begin(), pieces_.end(), t,
                               [](uint64_t value, const axis_piece &q) { return value < q.t1; }),
              t);
}

double folded_axis::x_end(uint64_t t) const
{
    if (pieces_.empty())
        return 0;
    // The first piece that ends at t or after it.
    return at(std::lower_bound(pieces_.begin(), pieces_.end(), t,
                               [](const axis_piece &q, uint64_t value) { return q.t1 < value; }),
              t);
}

} // namespace mcutrace

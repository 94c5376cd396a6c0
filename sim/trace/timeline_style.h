// SPDX-License-Identifier: MIT
// How the timeline draws each kind of thing: its colour and its name in the
// legend, one row each, in the legend's order. The kinds are the class
// names of the marks in the SVG.
#pragma once

#include <cstdint>

namespace mcutrace {

struct mark_style {
    const char *kind;  // the mark's class
    const char *fill;
    const char *label; // in the legend
};

inline constexpr mark_style MARK_STYLES[] = {
    // What became of a page or block (the flash map, and its steps on the bus).
    {"verified", "#2e9e44", "verified"},
    {"resent", "#f0a000", "resent"},
    {"failed", "#d62728", "failed"},
    {"not-reached", "#e4e4e4", "not reached, unchanged"},
    // The other steps on the bus.
    // A register read: the legend names each kind drawn ("boot-version read").
    {"read", "#6a51a3", "read"},
    {"command", "#1f77b4", "commands"}, // trigger, finish, stop: their own labels name them
    {"other", "#8c8c8c", "other transfers"},
    // Marks over the bus.
    {"resend", "#f0a000", "sent again"}, // after the unit's name: "page sent again"
    {"failure", "#d62728", "where it failed"},
    {"fold", "#f0f0f0", "long wait, folded"},
};

inline constexpr const char *INK = "#222222";
inline constexpr const char *SOFT_INK = "#666666";
inline constexpr const char *RULE = "#999999";
inline constexpr const char *NOT_REACHED_EDGE = "#bdbdbd";
inline constexpr const char *RESEND_EDGE = "#7a5200"; // a resend mark's edge, and the count beside it

// The verdict's banner: background, edge and text.
struct banner_style {
    const char *fill, *edge, *ink;
};
inline constexpr banner_style BANNER_GOOD = {"#e6f4e9", "#2e9e44", "#1b5e2a"};
inline constexpr banner_style BANNER_BAD = {"#fde9e8", "#d62728", "#8e1616"};
inline constexpr banner_style BANNER_UNSURE = {"#eef1f5", "#6b7a8f", "#37465a"};

} // namespace mcutrace

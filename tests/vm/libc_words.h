// SPDX-License-Identifier: MIT
// The two things a tool built with another C library legitimately writes
// otherwise than the glibc build that the simulated board runs: the tag its
// syslog() puts before a record when no openlog() set one, and its
// strerror() texts. Both come from that library's probe (tests/libc/probe,
// built with the tool's own toolchain), never from a list of ours.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace libc_words {

struct probe {
    std::string log_prefix;                                    // "mcuflash: " (glibc), ": " (musl)
    std::vector<std::pair<std::string, std::string>> strerror; // {"ETIMEDOUT", "Connection timed out"}
};

// What the probe printed; std::runtime_error when it lacks a line.
probe parse_probe(const std::string &output);

// glibc's tag: the program's name. No texts: nothing to translate.
probe glibc_by_name();

struct words {
    std::string err;              // the tool's standard error
    std::vector<std::string> log; // "FACILITY.LEVEL TEXT"; the board side's TEXT is untagged
};

// What the board side's tool (built with `board`'s C library) wrote, as
// the tool built with `tool`'s writes it: each record tagged as `tool`'s
// syslog() tags it, and each strerror() text of `board`'s in stderr
// replaced by `tool`'s for the same error, in one pass.
words expected_for(const words &board_side, const probe &board, const probe &tool);

} // namespace libc_words

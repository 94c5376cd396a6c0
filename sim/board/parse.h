// SPDX-License-Identifier: MIT
// The words of the board's settings, as every part reads them: whole
// numbers (base prefixes allowed) and the pieces of an item.
#pragma once

namespace mcusim {

// Parses a whole number that fills [text, end): decimal, 0x hex or 0
// octal, an optional leading minus, no blanks or plus sign anywhere.
bool parse_number(const char *text, const char *end, long long &out);
// The first `c` in [p, end), or `end`.
const char *find_char(const char *p, const char *end, char c);

} // namespace mcusim

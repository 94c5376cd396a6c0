// SPDX-License-Identifier: MIT
// A sigrok session (.sr), checked before sigrok-cli is given it: a ZIP
// archive whose central directory is whole and inside the file, with a
// "metadata" member, stored or deflated, and at most CAPTURE_SAMPLE_LIMIT
// bytes unpacked, so that a small file cannot unpack into one that keeps
// sigrok-cli busy for minutes. sigrok unpacks each member to the size the
// directory gives, which is what is counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture_input.h"

namespace mcutrace {

// `read(offset, length)` gives those bytes of a file of `size` bytes (fewer
// at its end). Throws capture_error ("FILE: ...").
using byte_reader = std::function<std::string(uint64_t offset, size_t length)>;
void session_check(const byte_reader &read, uint64_t size, const std::string &name);

// A whole session in memory.
void session_check(std::string_view bytes, const std::string &name);

} // namespace mcutrace

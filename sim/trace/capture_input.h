// SPDX-License-Identifier: MIT
// What every capture reader shares: the bounds a capture is read within,
// its refusals ("FILE:LINE: what is wrong"), lines cut to a bound, and
// numbers read one way, each against the range it may have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bus_wave.h"

namespace mcutrace {

// A capture's lines are short: a kernel trace prints at most 64 bytes of a
// message, a VCD one value change or keyword a line.
constexpr size_t CAPTURE_LINE_LIMIT = 64 * 1024;
constexpr uint64_t KERNEL_TRACE_FILE_LIMIT = 256ull << 20;
constexpr uint64_t VCD_FILE_LIMIT = 1ull << 30;
constexpr uint64_t SESSION_FILE_LIMIT = 256ull << 20;
// Samples sigrok-cli is given to decode: a VCD's span in its own time
// units, a session's unpacked bytes. A logic analyser at 24 MHz for the 21 s
// of a full flash takes 504 million; sigrok decodes some 50 million a second.
constexpr uint64_t CAPTURE_SAMPLE_LIMIT = 1ull << 29;
// A kernel's i2c_msg carries its length in 16 bits.
constexpr unsigned I2C_MESSAGE_LIMIT = 0xFFFF;
// The bytes of all a capture's messages together, those a kernel trace does
// not show counted too (a full flash has some 50 KB): a 300-byte line
// saying l=65535 must not cost 64 KiB each.
constexpr uint64_t CAPTURE_MESSAGE_BYTES_LIMIT = 64ull << 20;
constexpr unsigned I2C_ADDRESS_LIMIT = 0x3FF; // ten-bit addressing

struct seen_message {
    wire_message msg;
    double t_s;      // in the capture's own time
    size_t line = 0; // the capture's line it starts on (a kernel trace's event, a VCD's time); 0: none
};

// A capture refused, its message as the user reads it.
struct capture_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void capture_refuse(const std::string &name, size_t line, const std::string &what);
[[noreturn]] void capture_refuse(const std::string &name, const std::string &what);

// `text` as it may appear in a message: at most 40 bytes, anything but
// printable ASCII as \xHH.
std::string shown(std::string_view text);

// A whole number of `base` (10 or 16) that fills `text`, digits only, at
// most `high`.
bool unsigned_in(std::string_view text, int base, uint64_t high, uint64_t &out);

// Cuts bytes into lines (without their ends), numbered from 1, each at most
// CAPTURE_LINE_LIMIT bytes; a longer one is refused.
class line_splitter {
public:
    using line_fn = std::function<void(std::string_view line, size_t number)>;
    line_splitter(std::string name, line_fn each) : name_(std::move(name)), each_(std::move(each)) {}
    void feed(std::string_view bytes);
    void end(); // the last line, when the text does not end with one

private:
    std::string name_;
    line_fn each_;
    std::string partial_;
    size_t number_ = 0;
};

// Splits a whole text held in memory: what the fuzz targets and the unit
// tests give the readers.
void split_lines(std::string_view text, const std::string &name, const line_splitter::line_fn &each);

} // namespace mcutrace

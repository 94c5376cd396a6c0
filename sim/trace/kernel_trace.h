// SPDX-License-Identifier: MIT
// The kernel's i2c trace events of bus 0, as /sys/kernel/tracing/trace (or
// trace_pipe, or trace-cmd report) prints them, read transfer by transfer:
//   mcuflash-97 [000] ..... 12.345678: i2c_write: i2c-0 #0 a=051 f=0000 l=2 [00-12]
//   ... i2c_read: i2c-0 #1 a=051 f=0001 l=1
//   ... i2c_reply: i2c-0 #1 a=051 f=0001 l=1 [3c]
//   ... i2c_result: i2c-0 n=2 ret=2
// Every field is checked against what the kernel can print; a line that is
// not an i2c event (a comment, another event) is passed over. A timeout
// (ret=-110) counts as a late answer; for ret=-6 (ENXIO) the first message
// to an address without an MCU model is the one NAKed (the kernel does not
// say which).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture_input.h"
#include "trace_log.h"

namespace mcutrace {

class kernel_trace_reader {
public:
    explicit kernel_trace_reader(std::string name) : name_(std::move(name)) {}
    // One line of the trace; throws capture_error ("FILE:LINE: ...").
    void line(std::string_view text, size_t number);
    // The messages of every finished transfer; throws when there is none.
    std::vector<seen_message> finish();

private:
    [[noreturn]] void refuse(const std::string &what) const;
    void event(std::string_view kind, std::string_view fields, double t);

    std::string name_;
    size_t number_ = 0;        // the line being read
    transaction tr_;           // the transfer being read
    std::vector<size_t> lines_; // the line of each of its messages
    double start_ = -1;        // its first message's time
    size_t started_at_ = 0;    // and line
    uint64_t message_bytes_ = 0; // of every message so far
    std::vector<seen_message> out_;
};

// A whole trace in memory.
std::vector<seen_message> kernel_trace_parse(std::string_view text, const std::string &name);

} // namespace mcutrace

// SPDX-License-Identifier: MIT
// A logic capture as a Value Change Dump, checked before sigrok-cli is
// given it: sigrok-cli decodes at the VCD's own time resolution, so a time
// far out (#99999999999999999999999999) would keep it busy for ever. The
// header must declare 1-bit wires SCL and SDA (the i2c decoder's channels);
// times must be whole numbers that never go back, at most
// CAPTURE_SAMPLE_LIMIT; a value change must be one.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture_input.h"

namespace mcutrace {

class vcd_checker {
public:
    // Told each time of the body and the line it is on.
    using time_fn = std::function<void(uint64_t time, size_t line)>;
    explicit vcd_checker(std::string name, time_fn on_time = nullptr)
        : name_(std::move(name)), on_time_(std::move(on_time))
    {
    }
    void line(std::string_view text, size_t number); // throws capture_error
    void finish();

private:
    [[noreturn]] void refuse(const std::string &what) const;
    void header_word(std::string_view word);
    void body_word(std::string_view word);

    std::string name_;
    time_fn on_time_;
    size_t number_ = 0;
    bool in_body_ = false;
    std::string section_;        // the $keyword whose $end is awaited; empty: none
    std::vector<std::string> args_; // the words of that section so far
    std::set<std::string> wires_;   // 1-bit wires' names
    size_t vars_ = 0;
    bool vector_pending_ = false;   // a vector or real value awaits its identifier
    bool any_time_ = false;
    uint64_t time_ = 0;
};

// A whole VCD in memory.
void vcd_check(std::string_view text, const std::string &name);

} // namespace mcutrace

// SPDX-License-Identifier: MIT
// What the scenario tests expect of a run, in one place: the control lines
// never driven, the usage text, bus errors and fault rules as mcusim takes
// them, a board's setup and the image a run reads (what the models of a run
// start from), the whole expected ending of a run, and the one comparison
// that names the first event that differs. The families' own facts are in
// family.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace scenario {

using bytes = std::vector<uint8_t>;

namespace lines {
inline const std::string never = "lines mcu-download=- mcu-watchdog=- mcu-reset=-";
// After a power cut every line is released, the watchdog's too.
inline const std::string all_released = "lines mcu-download=c mcu-watchdog=c mcu-reset=c";
} // namespace lines

// The usage text of the tool under test, with its own path as the name.
std::string usage_text();

struct error_code {
    const char *name;
    const char *text; // strerror's wording
    int generic;      // the number on most Linux architectures
    int mips;         // MIPS numbers some errors differently

    // The number the tool under test sees: a cross run names its emulator.
    int value() const;
};

// The errors a bus transfer plausibly ends with, in the order sweeps rotate them.
extern const error_code bus_errors[4];
// Any error the tests name; an unknown name fails the test.
const error_code &error_named(std::string_view name);

// One --fail rule of mcusim.
struct fault_rule {
    std::string kind; // open, addr, read, write, raw, trigger, data, finish
    int selector = -1;
    unsigned nth = 1; // 0: every one
    const error_code *error = &bus_errors[0];

    std::string text() const; // KIND[/0xSS]:N:ERRNO
};
std::string describe(const std::vector<fault_rule> &rules);
// "--fail RULE" for each rule.
std::vector<std::string> fail_options(const std::vector<fault_rule> &rules);

// Counts operations against rules as mcusim does: every rule that matches
// one of an operation's probes counts it, and the first one due strikes.
class fault_counter {
public:
    struct probe {
        const char *kind;
        int selector;
    };
    explicit fault_counter(const std::vector<fault_rule> &rules) : rules_(rules), seen_(rules.size(), 0) {}
    // The error that strikes this operation, or null.
    const error_code *strike(std::initializer_list<probe> probes);

private:
    const std::vector<fault_rule> &rules_;
    std::vector<unsigned> seen_;
};

// A wrong checksum answered for one page index of a register-page image,
// the first `times` sends.
struct bad_checksum {
    long page = -1;
    int times = 0;
};

// What a run's board is set up with beyond its family's defaults; each
// family's model reads the fields that concern it.
struct board_setup {
    bool test_mode = false; // the tool does a dry run (-t)
    std::vector<fault_rule> faults;
    int boot_version = 1;            // register-page boot loader
    std::vector<bad_checksum> bad;   // register-page boot loader
    std::vector<int> versions = {3}; // framed boot loader: its version register's readings; the last repeats
};

// The image as the tool's one read finds it at `path`; nullopt: it does not
// open (`open_error` then says why; the framed model knows only a missing
// file). What happens to the file later changes nothing.
struct image_file {
    std::string path;
    std::optional<bytes> file;
    const char *open_error = "No such file or directory";
};

// Everything a run should end with.
struct expected {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::string> events; // in the terms of the family's model
    std::string lines;
    std::string flash; // the report's line for the family's MCU
};

// Whole-list comparison that names the first difference instead of dumping
// thousands of lines.
void expect_events(const std::vector<std::string> &got, const std::vector<std::string> &want,
                   const std::string &name);

} // namespace scenario

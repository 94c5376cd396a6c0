// What any run under injected bus faults must show, and the exact ending
// each family gives for a schedule of faults: status, both streams, the
// lines left and what the MCU's flash holds. Shared by the fault sweep and
// the seeded random runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framed_model.h"
#include "harness.h"
#include "page_model.h"

namespace invariant {

using bytes = std::vector<uint8_t>;

struct error_code {
    const char *name;
    const char *text; // strerror's wording
    int generic;      // the number on most Linux architectures
    int mips;         // MIPS numbers the later errors differently

    // The number the tool under test sees: a cross run names its emulator.
    int value() const
    {
        static const bool on_mips = [] {
            const char *runner = std::getenv("MCUSIM_TEST_RUNNER");
            return runner && std::strstr(runner, "mips");
        }();
        return on_mips ? mips : generic;
    }
};

// The errors a bus transfer plausibly ends with, in the order the sweep rotates them.
inline constexpr error_code bus_errors[] = {
    {"EIO", "Input/output error", 5, 5},
    {"ENXIO", "No such device or address", 6, 6},
    {"ETIMEDOUT", "Connection timed out", 110, 145},
    {"EREMOTEIO", "Remote I/O error", 121, 140},
};

inline const error_code &error_named(const std::string &name)
{
    for (const error_code &e : bus_errors)
        if (name == e.name)
            return e;
    ADD_FAILURE() << "no such bus error: " << name;
    return bus_errors[0];
}

// One --fail rule of mcusim.
struct rule {
    std::string kind; // open, addr, read, write, raw, trigger, data, finish
    int selector = -1;
    unsigned nth = 1; // 0: every one
    const error_code *error = &bus_errors[0];

    std::string text() const
    {
        std::string s = kind;
        if (selector >= 0)
            s += page_model::format("/0x%02x", selector);
        return s + ":" + (nth ? std::to_string(nth) : "*") + ":" + error->name;
    }
};

inline std::string describe(const std::vector<rule> &rules)
{
    std::string s;
    for (const rule &r : rules)
        s += (s.empty() ? "" : " ") + r.text();
    return s.empty() ? "no faults" : s;
}

// A bus operation as the transcript shows it and as --fail counts it.
struct bus_op {
    std::string kind;
    int selector = -1;
    std::string line;
};

inline std::vector<bus_op> bus_ops(const scenario::run_result &r)
{
    std::vector<bus_op> ops;
    for (const std::string &line : r.events({"open", "ioctl", "smbus-read", "smbus-write", "write"})) {
        unsigned a = 0, b = 0;
        if (line.starts_with("open /dev/i2c-0 "))
            ops.push_back({"open", -1, line});
        else if (sscanf(line.c_str(), "ioctl I2C_SLAVE %x", &a) == 1)
            ops.push_back({"addr", static_cast<int>(a), line});
        else if (sscanf(line.c_str(), "smbus-read %x %x", &a, &b) == 2)
            ops.push_back({"read", static_cast<int>(b), line});
        else if (sscanf(line.c_str(), "smbus-write %x %x", &a, &b) == 2)
            ops.push_back({"write", static_cast<int>(b), line});
        else if (sscanf(line.c_str(), "write %x %x", &a, &b) == 2)
            ops.push_back({"raw", static_cast<int>(b), line});
    }
    return ops;
}

// What a run must end with.
struct ending {
    int status = 0;
    std::string out;
    std::string err;
    std::string lines;
    std::string flash; // exact, or "lacks" for any "lacks image" line
    std::vector<std::string> events; // bus and command events, when known
};

const std::string lines_never = "lines mcu-download=- mcu-watchdog=- mcu-reset=-";
const std::string qe_lines_held = "lines mcu-download=w mcu-watchdog=w mcu-reset=c";
const std::string qe_lines_released = "lines mcu-download=c mcu-watchdog=c mcu-reset=c";
const std::string xo_lines_done = "lines mcu-download=c mcu-watchdog=- mcu-reset=c";

inline std::string bus_open_failure(const rule &r, int address)
{
    return (r.kind == "open" ? std::string("Failed to open i2c device /dev/i2c-0: ")
                             : "Failed to set i2c address " + std::to_string(address) + ": ") +
           r.error->text + "\nFailed to open i2c interface\n";
}

// The run ended by itself (no signal, sanitizer report or timeout), and
// status 0 comes with a flash that holds the image, status 1 with one that
// does not.
inline void expect_sound(const scenario::run_result &r, const char *address, const std::string &name)
{
    const std::vector<std::string> report = scenario::split_lines(r.report);
    ASSERT_FALSE(report.empty()) << name << ": no report";
    EXPECT_EQ(report[0], "exit " + std::to_string(r.status)) << name << ": did not end by itself\n" << r.err;
    EXPECT_NE(r.status, 99) << name << ": address sanitizer\n" << r.err;
    EXPECT_NE(r.status, 98) << name << ": undefined behaviour sanitizer\n" << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": status " << r.status << "\n" << r.err;
    const bool holds = r.flash(address).find(" holds image (") != std::string::npos;
    EXPECT_EQ(r.status == 0, holds) << name << ": status " << r.status << " with " << r.flash(address);
}

inline std::vector<std::string> picked(const scenario::run_result &r)
{
    return r.events({"cmd", "wait", "syslog", "write", "smbus-read", "smbus-write"});
}

// Exact comparison; the first differing event is named rather than the whole list.
inline void expect_ending(const scenario::run_result &r, const char *address, const ending &e,
                          const std::string &name)
{
    expect_sound(r, address, name);
    EXPECT_EQ(r.status, e.status) << name;
    EXPECT_EQ(r.out, e.out) << name;
    EXPECT_EQ(r.err, e.err) << name;
    EXPECT_EQ(r.lines(), e.lines) << name;
    if (e.flash == "lacks") {
        EXPECT_TRUE(r.flash(address).starts_with(std::string("flash ") + address + " lacks image: "))
            << name << ": " << r.flash(address);
    } else {
        EXPECT_EQ(r.flash(address), e.flash) << name;
    }
    if (e.events.empty())
        return;
    const std::vector<std::string> got = picked(r);
    size_t i = 0;
    while (i < got.size() && i < e.events.size() && got[i] == e.events[i])
        ++i;
    if (i != got.size() || i != e.events.size())
        ADD_FAILURE() << name << ": event " << i << " of " << got.size() << " (expected " << e.events.size()
                      << ")\n  got:  " << (i < got.size() ? got[i] : "<end>")
                      << "\n  want: " << (i < e.events.size() ? e.events[i] : "<end>");
}

// ---- register-page family (0x51) ----

namespace qe_detail {

inline std::optional<size_t> failing_event(const page_model::expected &m)
{
    for (size_t i = 0; i < m.events.size(); ++i)
        if (m.events[i].find(" = -1 ") != std::string::npos)
            return i;
    return std::nullopt;
}

inline page_model::board board_with(const std::vector<page_model::bad_checksum> &bad, const rule *r)
{
    page_model::board b;
    b.bad = bad;
    if (r)
        b.fail = {r->kind.c_str(), r->selector, r->nth ? static_cast<int>(r->nth) : 1, r->error->name};
    return b;
}

} // namespace qe_detail

// The ending of a qe run of `file` under `rules` and wrong checksums `bad`.
// Only the first fault to strike matters: every one of them ends the
// transfer, and nothing after it touches the bus; so a rule for every
// operation of a kind acts as one for the first.
inline ending qe_ending(const bytes &file, const std::string &path, const std::vector<rule> &rules,
                        const std::vector<page_model::bad_checksum> &bad)
{
    using namespace qe_detail;
    ending e;
    for (const char *kind : {"open", "addr"})
        for (const rule &r : rules)
            if (r.kind == kind && r.nth <= 1 && (r.selector < 0 || (r.kind == "addr" && r.selector == 0x51))) {
                e = {1, "", bus_open_failure(r, 81), lines_never, "flash 0x51 untouched", {}};
                return e;
            }

    const rule *first = nullptr;
    size_t first_at = SIZE_MAX;
    for (const rule &r : rules) {
        if (r.kind == "open" || r.kind == "addr")
            continue;
        const std::optional<size_t> at = failing_event(page_model::qe_run(file, board_with(bad, &r)));
        if (at && *at < first_at) {
            first = &r;
            first_at = *at;
        }
    }
    const page_model::expected m = page_model::qe_run(file, board_with(bad, first));
    e.out = m.out;
    e.events = m.events;
    e.status = 0;
    e.lines = qe_lines_released;

    // Checksum mismatches, from the comparison lines the run prints.
    const std::string upgrade_error = "Upgrade Error!\nqe_update_mcu(414) ret=-1\n";
    long page = -1;
    int streak = 0;
    for (const std::string &line : scenario::split_lines(m.out)) {
        unsigned mcu = 0, local = 0;
        if (sscanf(line.c_str(), "received block %ld", &page) == 1)
            continue;
        if (sscanf(line.c_str(), "checksum 0x%X - checksum local 0x%X", &mcu, &local) != 2)
            continue;
        if (mcu == local) {
            streak = 0;
        } else if (++streak == 5) {
            e.err += page_model::format("Wrong checksum: page %ld still differs after 5 attempts!\n", page) +
                     upgrade_error;
            e.status = 1;
        } else {
            e.err += page_model::format("Wrong checksum: 0x%02X (0x%02X)\n", local, mcu);
        }
    }

    bool committed = false;
    for (const std::string &event : m.events)
        committed = committed || event.starts_with("smbus-write 0x51 0x48 0x01 = 0");

    if (const std::optional<size_t> at = failing_event(m)) {
        const std::string &event = m.events[*at];
        const char *text = error_named(event.substr(event.rfind(' ') + 1)).text;
        unsigned reg = 0, value = 0;
        e.status = 1;
        if (event.starts_with("smbus-read 0x51 0x51 ")) {
            e.err += std::string("i2c_smbus_read_byte_data failed for Boot Version: ") + text +
                     "\nFailed to determine boot version: " + text + "\n";
            e.lines = qe_lines_held;
        } else if (sscanf(event.c_str(), "write 0x51 %x", &reg) == 1) {
            e.err += std::string("i2c write failed: ") + text + "\n" +
                     (reg < 0x20 ? "Wrong PAGE_FIRST_HALF!\n" : "Wrong PAGE_SECOND_HALF!\n") + upgrade_error;
        } else if (event.starts_with("smbus-read 0x51 0x4a ")) {
            e.err += std::string("i2c_smbus_read_byte_data failed for Page Checksum: ") + text +
                     "\nWrong CMD_PAGE_CHSM!\n" + upgrade_error;
        } else if (sscanf(event.c_str(), "smbus-write 0x51 %x %x", &reg, &value) == 2) {
            const char *label = reg == 0x49 ? "Page Number"
                                : reg == 0x4a ? "Page Checksum"
                                : value == 1  ? "Firmware Upgrade Start"
                                              : "Firmware Upgrade Stop";
            const char *own = reg == 0x49 ? "Wrong CMD_PAGE_NO!\n"
                              : reg == 0x4a ? "Wrong CMD_PAGE_CHSM!\n"
                              : value == 1  ? "Wrong CMD_FU_START 1!\n"
                                            : "Wrong CMD_FU_START 2!\n";
            e.err += std::string("i2c_smbus_write_byte_data failed for ") + label + ": " + text + "\n" + own +
                     (reg == 0x48 && value == 2 ? "" : upgrade_error);
        } else {
            ADD_FAILURE() << "unforeseen failing event " << event;
        }
    } else if (file.empty()) {
        e = {1, m.out, "'" + path + "' read error\n", qe_lines_held, "", m.events};
    } else if (file.size() > 8192) {
        e = {1, m.out, "File " + path + " is too large, the MCU takes at most 8192 bytes\n", qe_lines_held, "",
             m.events};
    }
    if (e.status == 0)
        e.flash = "flash 0x51 holds image (" + std::to_string(file.size()) + " bytes)";
    else
        e.flash = committed ? "lacks" : "flash 0x51 untouched";
    return e;
}

// ---- framed family (0x50) ----

// The ending of an xo run of `file` under `rules`. Frames and version reads
// go on after a failure here, so every rule is followed through the run.
inline ending xo_ending(const bytes &file, const std::string &path, std::vector<rule> rules)
{
    std::vector<unsigned> seen(rules.size(), 0);
    // The error of the first rule that strikes this operation; every matching rule counts it.
    auto strike = [&](std::initializer_list<const char *> kinds, int selector) -> const error_code * {
        const error_code *error = nullptr;
        for (size_t i = 0; i < rules.size(); ++i) {
            const rule &r = rules[i];
            bool matches = false;
            for (const char *k : kinds)
                matches = matches || r.kind == k;
            if (!matches || (r.selector >= 0 && r.selector != selector))
                continue;
            if ((++seen[i] == r.nth || r.nth == 0) && !error)
                error = r.error;
        }
        return error;
    };

    ending e;
    e.flash = "flash 0x50 untouched";
    e.lines = lines_never;
    e.status = 1;
    for (const char *kind : {"open", "addr"}) {
        if (const error_code *error = strike({kind}, kind[0] == 'o' ? -1 : 0x50)) {
            e.err = bus_open_failure({kind, -1, 1, error}, 80);
            return e;
        }
    }
    auto at = [&](size_t i) { return i < file.size() ? file[i] : 0; };
    if (file.size() < 5) {
        e.err = "File " + path + " appears invalid\n";
        return e;
    }
    if (at(2) != 0x00 || at(3) != 0x20 || at(4) != 0xC5) {
        e.err = "File " + path + " has invalid bytes - expecting start of file to be: XX:XX:00:20:C5 vs actual: " +
                page_model::format("XX:XX:%02x:%02x:%02x\n", at(2), at(3), at(4));
        return e;
    }
    if (file.size() > framed_model::max_image) {
        e.err = "File " + path + " is too large, the MCU takes at most 32760 bytes\n";
        return e;
    }

    framed_model::board b;
    b.versions.clear();
    auto version_read = [&]() {
        const error_code *error = strike({"read"}, 0x01);
        if (error)
            e.err += std::string("i2c_smbus_read_byte_data failed for Version: ") + error->text + "\n";
        b.versions.push_back(error ? -error->value() : 3);
        return !error;
    };
    auto frame = [&](const char *kind) {
        const error_code *error = strike({"raw", kind}, 0x12);
        if (error)
            e.err += std::string("i2c write failed: ") + error->text;
        return !error;
    };

    version_read();
    const bool triggered = frame("trigger");
    bool complete = triggered;
    const size_t blocks = (file.size() + 55) / 56;
    std::string data_error;
    for (size_t k = 1; k <= blocks; ++k) {
        if (!frame("data")) {
            e.err += "Wrong PAGE_FIRST_HALF!\n";
            b.fail = {"data", static_cast<int>(k), "EIO"}; // only the output is taken from the model
            complete = false;
            break;
        }
    }
    complete = frame("finish") && complete;
    for (int attempt = 0; attempt < 5 && !version_read(); ++attempt) {
    }

    const framed_model::image img{path, file, file};
    e.out = framed_model::xo_run(img, b).out;
    e.status = complete ? 0 : 1;
    e.lines = xo_lines_done;
    if (complete)
        e.flash = "flash 0x50 holds image (" + std::to_string(file.size()) + " bytes)";
    else if (triggered)
        e.flash = "lacks";
    return e;
}

} // namespace invariant

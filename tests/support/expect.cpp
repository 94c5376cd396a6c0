// SPDX-License-Identifier: MIT
#include "expect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace scenario {

// Turns error names and fault rules into the texts, numbers and options that tests compare a run
// against. A rule is used twice: text() renders it as a --fail option for mcusim, and
// fault_counter counts it inside a model, so both sides meet the same faults. Errors are passed
// around as references or pointers to entries of the static tables here.
std::string usage_text()
{
    const std::string &name = mcuflash_path();
    return messages::say(messages::USAGE, name.c_str(), name.c_str());
}

int error_code::value() const
{
    // Worked out once per process, so a later change of the variable has no effect. With a runner
    // containing "mips" ETIMEDOUT is 145, otherwise, or with none set, 110.
    static const bool on_mips = [] {
        const char *runner = std::getenv("MCUSIM_TEST_RUNNER");
        return runner && std::strstr(runner, "mips");
    }();
    return on_mips ? mips : generic;
}

const error_code bus_errors[4] = {
    {"EIO", "Input/output error", 5, 5},
    {"ENXIO", "No such device or address", 6, 6},
    {"ETIMEDOUT", "Connection timed out", 110, 145},
    {"EREMOTEIO", "Remote I/O error", 121, 140},
};

namespace {

const error_code other_errors[] = {
    {"EAGAIN", "Resource temporarily unavailable", 11, 11},
    {"EBUSY", "Device or resource busy", 16, 16},
    {"EACCES", "Permission denied", 13, 13},
    {"ENOENT", "No such file or directory", 2, 2},
};

} // namespace

const error_code &error_named(std::string_view name)
{
    for (const error_code &e : bus_errors)
        if (name == e.name)
            return e;
    for (const error_code &e : other_errors)
        if (name == e.name)
            return e;
    // This failure does not end the test, so a valid entry must still be returned.
    ADD_FAILURE() << "no such error in the tests' table: " << name;
    return bus_errors[0];
}

std::string fault_rule::text() const
{
    std::string s = kind;
    // A negative selector matches any register and is left out. Kind read, selector 1, nth 2 and
    // EIO give "read/0x01:2:EIO"; nth 0 gives "*" as the count.
    if (selector >= 0) {
        char sel[16];
        std::snprintf(sel, sizeof sel, "/0x%02x", selector);
        s += sel;
    }
    return s + ":" + (nth ? std::to_string(nth) : "*") + ":" + error->name;
}

std::string describe(const std::vector<fault_rule> &rules)
{
    std::string s;
    for (const fault_rule &r : rules)
        s += (s.empty() ? "" : " ") + r.text();
    return s.empty() ? "no faults" : s;
}

std::vector<std::string> fail_options(const std::vector<fault_rule> &rules)
{
    std::vector<std::string> options;
    for (const fault_rule &r : rules)
        options.insert(options.end(), {"--fail", r.text()});
    return options;
}

const error_code *fault_counter::strike(std::initializer_list<probe> probes)
{
    const error_code *error = nullptr;
    for (size_t i = 0; i < rules_.size(); ++i) {
        const fault_rule &r = rules_[i];
        for (const probe &p : probes) {
            if (r.kind != p.kind || (r.selector >= 0 && r.selector != p.selector))
                continue;
            // The increment comes first so that a rule keeps counting even when an earlier one has
            // already struck this operation.
            if ((++seen_[i] == r.nth || r.nth == 0) && !error)
                error = r.error;
            // One operation counts once per rule, even if two of its probes match.
            break;
        }
    }
    return error;
}

void expect_events(const std::vector<std::string> &got, const std::vector<std::string> &want,
                   const std::string &name)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size())
        return;
    // When one list is a prefix of the other, i is the shorter length and that side shows "<end>".
    ADD_FAILURE() << name << ": event " << i << " of " << got.size() << " (expected " << want.size()
                  << ")\n  got:  " << (i < got.size() ? got[i] : "<end>")
                  << "\n  want: " << (i < want.size() ? want[i] : "<end>");
}

} // namespace scenario

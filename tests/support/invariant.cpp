// SPDX-License-Identifier: MIT
#include "invariant.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "framed_model.h"

namespace invariant {

// Reads the transcript, streams and report of one finished run and turns them into gtest checks.
// bus_ops reduces transcript lines to a kind and a selector, in transcript order; lines that match
// none of its patterns, such as an ioctl other than I2C_SLAVE, yield no entry. expect_ending runs
// expect_sound first and then compares exact texts, while expect_key_hidden stands apart and
// searches only the two streams.
std::vector<bus_op> bus_ops(const scenario::run_result &r)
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

void expect_sound(const scenario::run_result &r, const scenario::family &f, const std::string &name)
{
    const std::vector<std::string> report = scenario::split_lines(r.report);
    // A fatal failure leaves only this function: it keeps report[0] below from reading an empty
    // vector, and expect_ending still goes on to its own comparisons.
    ASSERT_FALSE(report.empty()) << name << ": no report";
    EXPECT_EQ(report[0], "exit " + std::to_string(r.status)) << name << ": did not end by itself\n" << r.err;
    EXPECT_NE(r.status, 99) << name << ": address sanitizer\n" << r.err;
    EXPECT_NE(r.status, 98) << name << ": undefined behaviour sanitizer\n" << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": status " << r.status << "\n" << r.err;
    EXPECT_TRUE(r.events({"outside"}).empty()) << name << ": bytes reached the bus outside the i2c-dev calls";
    const bool holds = f.flash(r).find(" holds image (") != std::string::npos;
    EXPECT_EQ(r.status == 0, holds) << name << ": status " << r.status << " with " << f.flash(r);
}

void expect_key_hidden(const scenario::run_result &r, const std::string &name)
{
    const auto &key = framed_model::upgrade_key;
    // The raw bytes come first, built from a pointer pair so that a zero byte does not end the
    // string.
    std::vector<std::string> forms = {std::string(key, key + sizeof key)};
    for (const char *digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
        for (const char *prefix : {"", "0x"}) {
            for (const char *gap : {"", " ", ":", ",", ", ", "-"}) {
                std::string form;
                // The gap goes between bytes only, so bytes 00 and 1f with prefix "0x" and gap ":"
                // give 0x00:0x1f, which is found whatever surrounds it.
                for (size_t i = 0; i < sizeof key; ++i)
                    form += (i ? gap : "") + std::string(prefix) + digits[key[i] >> 4] + digits[key[i] & 15];
                forms.push_back(form);
            }
        }
    }
    for (const std::string &form : forms) {
        EXPECT_EQ(r.out.find(form), std::string::npos) << name << ": stdout shows the key as " << form;
        EXPECT_EQ(r.err.find(form), std::string::npos) << name << ": stderr shows the key as " << form;
    }
}

void expect_ending(const scenario::run_result &r, const scenario::family &f, const std::vector<std::string> &got_events,
                   const scenario::expected &want, const std::string &name)
{
    expect_sound(r, f, name);
    EXPECT_EQ(r.status, want.status) << name;
    EXPECT_EQ(r.out, want.out) << name;
    EXPECT_EQ(r.err, want.err) << name;
    EXPECT_EQ(r.lines(), want.lines) << name;
    EXPECT_EQ(f.flash(r), want.flash) << name;
    scenario::expect_events(got_events, want.events, name);
}

} // namespace invariant

// SPDX-License-Identifier: MIT
// An update cut short anywhere, by SIGKILL, SIGTERM or a power cut, or
// with a line command killed on each of its runs (its shell killed with it,
// or the command alone, which a forking shell reports as 128 + N), and
// tried again on the
// same board (mcusim --state): the retry ends with status 0 and the MCU
// holding the image. The one state the line rules do not let a single retry
// mend: on xo, a kill between the two commands of the closing reset pulse
// (or of its release) leaves the MCU held in reset, so the retry's frames
// find nobody and a second retry is needed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "family.h"
#include "harness.h"
#include "messages.h"
#include "invariant.h"

using scenario::family;
using scenario::run_result;
using scenario::with;
using scenario::workdir;

namespace {

enum class ending { kill, term, power_cut };

struct sweep_case {
    const char *name;
    const family *f;
    size_t size;
    ending how;
};

// Every wait of a short image, every 25th transfer of a full one, and each
// point between the two commands of a reset pulse.
std::vector<std::string> points_of(const run_result &clean, bool full_size)
{
    std::vector<std::string> points;
    if (full_size) {
        const size_t transfers = clean.events({"smbus-read", "smbus-write", "write"}).size();
        for (size_t k = 25; k <= transfers; k += 25)
            points.push_back("transfer:" + std::to_string(k));
    } else {
        const size_t waits = clean.events({"wait"}).size();
        for (size_t k = 1; k <= waits; ++k)
            points.push_back("wait:" + std::to_string(k));
    }
    const std::vector<std::string> lines = clean.events({"line"});
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == "line mcu-reset w")
            points.push_back("line:" + std::to_string(k + 1));
    return points;
}

void PrintTo(const sweep_case &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptionSweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(InterruptionSweep, RetryOnTheSameBoardRecovers)
{
    const sweep_case &c = GetParam();
    const family &f = *c.f;
    workdir dir;
    const std::string image = dir.file("image.bin", f.image(c.size, 91));
    const std::vector<std::string> board = f.board();
    const std::string holds = f.holds(c.size);
    const run_result clean = scenario::run(board, {image});
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(f.flash(clean), holds);
    const bool full_size = c.size > 1000;
    const std::vector<std::string> points = points_of(clean, full_size);
    ASSERT_GE(points.size(), 3u);

    unsigned second_retries = 0;
    for (const std::string &point : points) {
        const std::string state = dir.path() + "/state";
        std::filesystem::remove(state);
        std::vector<std::string> cut = with(board, {"--state", state});
        if (c.how == ending::power_cut)
            cut.insert(cut.end(), {"--power-cut", point});
        else
            cut.insert(cut.end(), {"--signal", std::string(c.how == ending::kill ? "KILL@" : "TERM@") + point});
        const run_result first = scenario::run(cut, {image});
        ASSERT_EQ(first.status, c.how == ending::term ? 143 : 137) << point << "\n" << first.report;
        if (c.how == ending::power_cut) {
            EXPECT_EQ(scenario::split_lines(first.report).at(0), "power cut") << point;
            EXPECT_EQ(first.lines(), scenario::lines::all_released) << point;
        }

        const std::vector<std::string> again = with(board, {"--state", state});
        const run_result retry = scenario::run(again, {image});
        const bool recovered = retry.status == 0 && f.flash(retry) == holds;
        // The rules' one exception: xo's frames meet an MCU held in reset.
        const bool held = first.lines().find("mcu-reset=w") != std::string::npos;
        const bool first_retry_fails = &f == &scenario::xo && held;
        EXPECT_EQ(recovered, !first_retry_fails)
            << point << ": the retry\n" << retry.err << retry.report << "after\n" << first.report;
        if (recovered)
            continue;
        ++second_retries;
        const run_result second = scenario::run(again, {image});
        EXPECT_EQ(second.status, 0) << point << "\n" << second.err;
        EXPECT_EQ(f.flash(second), holds) << point;
    }
    std::printf("%s: %zu points, %u needed a second retry (MCU held in reset)\n", c.name, points.size(),
                second_retries);
    if (&f == &scenario::xo && c.how != ending::power_cut)
        EXPECT_GT(second_retries, 0u) << "a kill inside the closing reset pulse was not among the points";
    else
        EXPECT_EQ(second_retries, 0u);
}

// One name each, kept for the cases' lifetime: gtest asks for the cases
// once for each test of the suite.
const std::vector<sweep_case> &sweep_cases()
{
    static const std::vector<sweep_case> cases = [] {
        std::vector<sweep_case> all;
        const struct {
            ending how;
            const char *name;
        } endings[] = {{ending::kill, "kill"}, {ending::term, "term"}, {ending::power_cut, "power_cut"}};
        static std::vector<std::string> names;
        names.reserve(16);
        for (const auto &e : endings) {
            for (const family *f : scenario::families) {
                for (const auto &[length, size] : {std::pair{"short", size_t{150}}, std::pair{"full", f->image_limit}}) {
                    names.push_back(std::string(f->name) + "_" + length + "_" + e.name);
                    all.push_back({names.back().c_str(), f, size, e.how});
                }
            }
        }
        return all;
    }();
    return cases;
}

// The kill cases: the commands' sweep needs one of each family and size.
std::vector<sweep_case> command_cases()
{
    std::vector<sweep_case> cases;
    for (const sweep_case &c : sweep_cases())
        if (c.how == ending::kill)
            cases.push_back(c);
    return cases;
}

class CommandSweep : public ::testing::TestWithParam<sweep_case> {};

// The same board after one line command was killed on every run the tool
// gave it (three), at each line command of the run: the tool says so and
// ends with status 1, never 0 with the line left as it was; killed on its
// first run only, the command's second run mends it at once. Each strike
// both ways: a hang-up that system() sees (the shell exec'd the command, or
// died with it), and the command alone killed by SIGKILL under a shell that
// forks it (dash), which exits with status 137.
TEST_P(CommandSweep, LineCommandKilledAtEachPoint)
{
    const sweep_case &c = GetParam();
    const family &f = *c.f;
    workdir dir;
    const std::string image = dir.file("image.bin", f.image(c.size, 92));
    const std::vector<std::string> board = f.board();
    const std::string holds = f.holds(c.size);
    const run_result clean = scenario::run(board, {image});
    ASSERT_EQ(clean.status, 0) << clean.err;

    // Each gpio command of the clean run, as the run of its text it is.
    std::vector<std::pair<std::string, unsigned>> points;
    for (const std::string &event : clean.events({"cmd"})) {
        if (!event.starts_with("cmd gpio "))
            continue;
        const std::string text = event.substr(4);
        unsigned before = 0;
        for (const auto &[seen, nth] : points)
            before += seen == text;
        points.emplace_back(text, before + 1);
    }
    ASSERT_GE(points.size(), 4u);

    unsigned second_retries = 0;
    for (const auto &[text, nth] : points) {
        for (const char *strike : {"HUP", "137"}) {
            const std::string point = text + " (run " + std::to_string(nth) + ", " + strike + ")";
            const std::string once = text + ":" + std::to_string(nth) + ":" + strike;
            const run_result mended = scenario::run(with(board, {"--command-fate", once}), {image});
            EXPECT_EQ(mended.status, 0) << point << "\n" << mended.err;
            invariant::expect_sound(mended, f, point); // and so holds the image

            const std::string state = dir.path() + "/state";
            std::filesystem::remove(state);
            std::vector<std::string> cut = with(board, {"--state", state});
            for (unsigned run = nth; run < nth + 3; ++run)
                cut.insert(cut.end(), {"--command-fate", text + ":" + std::to_string(run) + ":" + strike});
            const run_result first = scenario::run(cut, {image});
            EXPECT_EQ(first.status, 1) << point << "\n" << first.report;
            EXPECT_NE(first.err.find(messages::say(messages::COMMAND_NOT_COMPLETE, text.c_str())), std::string::npos)
                << point << first.err;
            EXPECT_EQ(first.events({"fate"}).size(), 3u) << point;
            EXPECT_EQ(scenario::split_lines(first.report).at(0), "exit 1") << point;

            const std::vector<std::string> again = with(board, {"--state", state});
            const run_result retry = scenario::run(again, {image});
            const bool recovered = retry.status == 0 && f.flash(retry) == holds;
            const bool held = first.lines().find("mcu-reset=w") != std::string::npos;
            EXPECT_EQ(recovered, !(&f == &scenario::xo && held))
                << point << ": the retry\n" << retry.err << retry.report << "after\n" << first.report;
            if (!recovered) {
                ++second_retries;
                const run_result second = scenario::run(again, {image});
                EXPECT_EQ(second.status, 0) << point << "\n" << second.err;
                EXPECT_EQ(f.flash(second), holds) << point;
            }
        }
    }
    std::printf("%s: %zu line commands, %u needed a second retry (MCU held in reset)\n", c.name, points.size(),
                second_retries);
    EXPECT_EQ(second_retries > 0, &f == &scenario::xo) << "the release of the closing pulse was not among the points";
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, InterruptionSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<sweep_case> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(BothFamilies, CommandSweep, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<sweep_case> &info) { return std::string(info.param.name); });

} // namespace

// SPDX-License-Identifier: MIT
// The pure pieces under the timeline: the trace log's one time axis, the
// folded axis, and the verdict the picture takes from the run's.
#include "trace/flash_run.h"
#include "trace/folded_axis.h"
#include "trace/trace_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace mcutrace;

class trace_file : public ::testing::Test {
protected:
    trace read(const std::string &text)
    {
        const auto path = std::filesystem::temp_directory_path() /
                          ("timeline_test." + std::to_string(::getpid()) + ".log");
        std::ofstream(path) << text;
        trace tr = trace_read(path.string());
        std::filesystem::remove(path);
        return tr;
    }
};

// Every view draws from this axis: a line changes at the end of its
// command, so a reset pulse is one command wide, and what follows waits.
TEST_F(trace_file, control_line_commands_take_their_time_on_a_virtual_clock)
{
    const trace tr = read("clock virtual\n@0 line mcu-reset w\n@0 line mcu-reset c\n@0 i2c w2@0x51 00 12 = ok\n"
                          "@0 wait 1000\n@1000 line mcu-download w\n");
    ASSERT_EQ(tr.events.size(), 5u);
    const uint64_t idle = 20; // the bus idles before the first event
    EXPECT_EQ(tr.events[0].t_us, idle + LINE_COMMAND_US);
    EXPECT_EQ(tr.events[1].t_us - tr.events[0].t_us, LINE_COMMAND_US);
    EXPECT_EQ(tr.events[2].t_us, tr.events[1].t_us);
    const uint64_t bus = tr.events[2].end_us - tr.events[2].t_us;
    EXPECT_EQ(tr.events[3].t_us, idle + 2 * LINE_COMMAND_US + bus);
    EXPECT_EQ(tr.events[4].t_us, tr.events[3].end_us + LINE_COMMAND_US);
}

// The picture says what its time is made of: the board's clock, and what
// the axis adds to it.
TEST_F(trace_file, the_axis_is_the_boards_clock_and_what_it_adds)
{
    const trace tr = read("clock virtual\n@0 line mcu-reset w\n@0 i2c w2@0x51 00 12 = ok\n@0 wait 1000\n"
                          "@1000 i2c w2@0x51 01 34 = ok\n@1000 line mcu-reset c\n");
    ASSERT_EQ(tr.events.size(), 5u);
    const uint64_t bus = (tr.events[1].end_us - tr.events[1].t_us) + (tr.events[3].end_us - tr.events[3].t_us);
    EXPECT_EQ(tr.bus_us, bus);
    EXPECT_EQ(tr.commands, 2u);
    EXPECT_EQ(tr.command_us, 2 * LINE_COMMAND_US);
    EXPECT_EQ(tr.clock_us, 1000u);
    const uint64_t idle = 20; // before the first event and after the last
    EXPECT_EQ(tr.end_us, 2 * idle + tr.clock_us + tr.bus_us + tr.command_us);
}

TEST_F(trace_file, a_real_clock_has_the_commands_time_already)
{
    const trace tr = read("clock real\n@5000 line mcu-reset w\n@17000 line mcu-reset c\n");
    ASSERT_EQ(tr.events.size(), 2u);
    EXPECT_EQ(tr.events[1].t_us - tr.events[0].t_us, 12000u);
    EXPECT_EQ(tr.command_us + tr.bus_us, 0u);
    EXPECT_EQ(tr.clock_us, 12000u);
}

TEST_F(trace_file, an_unknown_line_takes_no_command_time)
{
    const trace tr = read("clock virtual\n@0 line mcu-power w\n@0 line mcu-reset w\n");
    ASSERT_EQ(tr.events.size(), 1u);
    EXPECT_EQ(tr.events[0].t_us, 20 + LINE_COMMAND_US);
}

TEST(folded_axis, folds_long_gaps_and_gives_the_rest_to_scale)
{
    // Commands (fixed), a 1 s wait, 2 s of bus, a read of its own, the end.
    const folded_axis axis({{0, 40000, 160, 0}, {1040000, 3040000, 0, 0}, {3040000, 3040300, 0, 72}}, 3040320, 100,
                           1000, 250000, 56);
    EXPECT_DOUBLE_EQ(axis.x(0), 100);
    EXPECT_DOUBLE_EQ(axis.x(40000), 260);
    EXPECT_DOUBLE_EQ(axis.x(1040000), 316); // folded to 56 px
    EXPECT_NEAR(axis.x(3040320), 1100, 1e-6);
    EXPECT_NEAR(axis.x(3040300) - axis.x(3040000), 72, 1e-6);
    EXPECT_GT(axis.x(3040000) - axis.x(1040000), 700); // the bus fills the width
    ASSERT_EQ(axis.pieces().size(), 5u);
    EXPECT_EQ(axis.pieces()[1].kind, axis_piece::folded);
    EXPECT_EQ(axis.pieces()[2].kind, axis_piece::scaled);
    EXPECT_EQ(axis.pieces()[3].kind, axis_piece::widened);
    for (uint64_t t = 0; t < 3040320; t += 1000)
        ASSERT_LE(axis.x(t), axis.x(t + 1000)) << t;
}

TEST(folded_axis, a_short_gap_stays_to_scale_and_a_long_step_needs_no_minimum)
{
    const folded_axis axis({{0, 100000, 0, 0}, {200000, 400000, 0, 72}}, 400000, 0, 400, 250000, 56);
    ASSERT_EQ(axis.pieces().size(), 3u); // the span, the gap, the span
    EXPECT_EQ(axis.pieces()[1].kind, axis_piece::scaled);
    EXPECT_EQ(axis.pieces()[2].kind, axis_piece::scaled);
    EXPECT_NEAR(axis.x(400000), 400, 1e-6);
    EXPECT_NEAR(axis.x(200000), 200, 1e-6);
}

// Commands on a real clock can take no time that the trace can see.
TEST(folded_axis, a_span_that_takes_no_time_keeps_its_width_between_its_neighbours)
{
    const folded_axis axis({{0, 300, 0, 72}, {300, 300, 80, 0}, {300, 600, 0, 72}}, 200000, 0, 1000, 250000, 56);
    EXPECT_DOUBLE_EQ(axis.x_end(300), axis.span_x1(0));
    EXPECT_DOUBLE_EQ(axis.x(300), axis.span_x0(2));
    EXPECT_DOUBLE_EQ(axis.span_x1(1) - axis.span_x0(1), 80);
    EXPECT_DOUBLE_EQ(axis.span_x0(1), axis.span_x1(0));
}

TEST(folded_axis, too_many_fixed_pieces_still_fit_the_width)
{
    std::vector<axis_span> spans;
    for (uint64_t i = 0; i < 30; ++i)
        spans.push_back({i * 200000, i * 200000 + 100, 100, 0});
    const folded_axis axis(spans, 6000000, 0, 1000, 250000, 56);
    EXPECT_NEAR(axis.x(6000000), 1000, 1e-6);
    // The gaps between them keep a share of the width.
    EXPECT_NEAR(axis.px_per_us() * (6000000 - 30 * 100), 300, 1e-6);
}

TEST(folded_axis, nothing_to_scale_fills_the_width_with_what_there_is)
{
    const folded_axis axis({}, 2000000, 10, 500, 250000, 56);
    ASSERT_EQ(axis.pieces().size(), 1u);
    EXPECT_EQ(axis.pieces()[0].kind, axis_piece::folded);
    EXPECT_NEAR(axis.x(2000000), 510, 1e-6);
}

// A flash's verdict as a model gives it.
mcusim::flash_verdict flash(unsigned address, mcusim::flash_kind kind, const char *reason = "", size_t bytes = 0,
                            std::vector<mcusim::unit_range> ranges = {}, bool closed = false)
{
    mcusim::flash_verdict v{};
    v.address = static_cast<uint8_t>(address);
    v.kind = kind;
    v.bytes = bytes;
    std::snprintf(v.reason, sizeof v.reason, "%s", reason);
    v.written.touched = !ranges.empty() || closed;
    v.written.unit = address == 0x51 ? "page" : "block";
    v.written.closing = address == 0x51 ? "stop" : "finish";
    v.written.closed = closed;
    for (const mcusim::unit_range &r : ranges)
        v.written.ranges[v.written.range_count++] = r;
    return v;
}

struct verdict_case {
    const char *name; // the test's, as ctest -R selects it
    mcusim::run_ending ending;
    bool say_written;
    std::vector<mcusim::flash_verdict> flashes;
    const char *log; // the trace log's events
    flash_verdict::kind_t kind;
    const char *detail;
    unsigned address;
};

// GoogleTest names a case after its bytes otherwise, which change with every build.
void PrintTo(const verdict_case &c, std::ostream *os)
{
    *os << c.name;
}

class verdict : public trace_file, public ::testing::WithParamInterface<verdict_case> {};

TEST_P(verdict, is_the_flashed_mcus_of_the_run)
{
    const verdict_case &c = GetParam();
    mcusim::run_verdict v{};
    v.ending = c.ending;
    v.say_written = c.say_written;
    for (const mcusim::flash_verdict &f : c.flashes)
        v.board.flash[v.board.count++] = f;
    const flash_run run = flash_run_read(read(std::string("clock virtual\n") + c.log), &v, 0);
    EXPECT_EQ(run.verdict.kind, c.kind);
    EXPECT_EQ(run.verdict.detail, c.detail);
    EXPECT_EQ(run.address, c.address);
    char ending[32];
    mcusim::ending_words(c.ending, ending, sizeof ending);
    EXPECT_EQ(run.verdict.ending, ending);
    EXPECT_EQ(run.verdict.exited, c.ending.kind == mcusim::run_ending::exited);
}

constexpr char QE_READ[] = "@0 i2c w1@0x51 51 r1@0x51 01 = ok\n";
constexpr char XO_READ[] = "@0 i2c w1@0x50 01 r1@0x50 03 = ok\n";
using mcusim::flash_kind;
constexpr mcusim::run_ending EXIT_0{mcusim::run_ending::exited, 0}, EXIT_1{mcusim::run_ending::exited, 1};
constexpr mcusim::run_ending POWER_CUT{mcusim::run_ending::power_cut, 0};

INSTANTIATE_TEST_SUITE_P(
    verdicts, verdict,
    ::testing::Values(
        verdict_case{"qe_holds", EXIT_0, false,
                     {flash(0x51, flash_kind::holds, "", 8192), flash(0x50, flash_kind::untouched)}, QE_READ, flash_verdict::holds, "8192 bytes", 0x51},
        // The verdict of the MCU the bus went to, not the first.
        verdict_case{"the_mcu_the_bus_went_to", EXIT_1, false,
                     {flash(0x51, flash_kind::untouched), flash(0x50, flash_kind::lacks, "block 7 not written")},
                     XO_READ, flash_verdict::lacks, "block 7 not written", 0x50},
        // After a power cut it says what is written, as the report does.
        verdict_case{"after_a_power_cut_what_is_written", POWER_CUT, true,
                     {flash(0x51, flash_kind::lacks, "page 51 not written", 0, {{52, 63}}),
                      flash(0x50, flash_kind::untouched)},
                     QE_READ, flash_verdict::lacks, "page 51 not written; written: pages 52-63, no stop", 0x51},
        // Nothing on the bus: the first flash the run touched.
        verdict_case{"nothing_on_the_bus_the_first_touched", EXIT_0, false,
                     {flash(0x51, flash_kind::untouched), flash(0x50, flash_kind::written, "", 0, {{1, 9}}, true)},
                     "", flash_verdict::written, "blocks 1-9, finish", 0x50},
        verdict_case{"untouched_with_a_reason", EXIT_1, false,
                     {flash(0x51, flash_kind::untouched),
                      flash(0x50, flash_kind::untouched, "3 frames refused for another upgrade key")},
                     XO_READ, flash_verdict::untouched, "3 frames refused for another upgrade key", 0x50},
        verdict_case{"nothing_at_all", EXIT_1, false,
                     {flash(0x51, flash_kind::untouched), flash(0x50, flash_kind::untouched)}, "",
                     flash_verdict::untouched, "", 0}),
    [](const ::testing::TestParamInfo<verdict_case> &info) { return std::string(info.param.name); });

TEST_F(trace_file, a_run_without_a_verdict_says_so)
{
    const flash_run run = flash_run_read(read(std::string("clock virtual\n") + QE_READ), nullptr, 0);
    EXPECT_EQ(run.verdict.kind, flash_verdict::unknown);
    EXPECT_EQ(run.verdict.headline, "No verdict on the flash");
    EXPECT_EQ(run.address, 0x51u);
}

} // namespace

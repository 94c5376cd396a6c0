// SPDX-License-Identifier: MIT
// Seeded random runs: images over the whole size range, several faults and
// wrong checksums at once. Every run must end exactly as its schedule calls
// for. MCUFLASH_RANDOM_SEED sets the first run's seed (run i uses seed + i),
// MCUFLASH_RANDOM_RUNS the number of runs (500 a family, at least 1), which
// each family's tests share out in chunks that run at once; a failure
// prints the command that replays just that run. Some runs start with
// stdout, stderr or both closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "family.h"
#include "harness.h"
#include "invariant.h"

using scenario::bytes;
using scenario::family;
using scenario::fault_rule;

namespace {

constexpr unsigned long long default_seed = 20261222;
constexpr int default_runs = 500;
// Each family's runs in this many tests, each a chunk of consecutive seeds.
constexpr unsigned long long chunks = 5;

unsigned long long env_number(const char *name, unsigned long long fallback)
{
    const char *text = getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 0);
    if (*end) {
        ADD_FAILURE() << name << " is not a number: " << text;
        return fallback;
    }
    return value;
}

std::string self_path()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "scenario_tests";
}

// splitmix64: the same sequence on every platform and library.
class generator {
public:
    explicit generator(unsigned long long seed) : state_(seed) {}
    unsigned long long next()
    {
        unsigned long long z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [low, high].
    size_t in(size_t low, size_t high) { return low + static_cast<size_t>(next() % (high - low + 1)); }
    bool chance(int percent) { return static_cast<int>(in(1, 100)) <= percent; }
    const scenario::error_code *error() { return &scenario::bus_errors[in(0, std::size(scenario::bus_errors) - 1)]; }

private:
    unsigned long long state_;
};

// Sizes from empty to past the limit, with the limit and one past it often.
size_t image_size(generator &g, size_t limit)
{
    const size_t pick = g.in(1, 100);
    if (pick <= 15)
        return limit;
    if (pick <= 30)
        return limit + 1;
    if (pick <= 35)
        return g.in(0, 6);
    return g.in(0, limit + 200);
}

struct schedule {
    bytes image;
    std::vector<fault_rule> rules;
    std::vector<scenario::bad_checksum> bad;
};

// Up to four fault rules; the bus opening's own rules are common, the rest
// is the family's (`family_rule` gets the rule and a draw from 5 to 100).
template <typename FamilyRule>
std::vector<fault_rule> random_rules(generator &g, FamilyRule &&family_rule)
{
    std::vector<fault_rule> rules;
    const size_t faults = g.chance(30) ? 0 : g.in(1, 4);
    for (size_t i = 0; i < faults; ++i) {
        fault_rule r;
        r.error = g.error();
        const size_t kind = g.in(1, 100);
        if (kind <= 4) {
            r.kind = g.chance(50) ? "open" : "addr";
            r.nth = static_cast<unsigned>(g.in(1, 2));
        } else {
            family_rule(r, kind);
        }
        if (g.chance(4))
            r.nth = 0; // every one
        rules.push_back(r);
    }
    return rules;
}

schedule qe_schedule(generator &g, uint32_t seed)
{
    schedule s;
    s.image = scenario::qe.image(image_size(g, scenario::qe.image_limit), seed);
    const size_t pages = std::max<size_t>(1, std::min<size_t>(128, (s.image.size() + 63) / 64));
    s.rules = random_rules(g, [&](fault_rule &r, size_t kind) {
        if (kind <= 40) {
            r.kind = "raw";
            if (g.chance(40)) {
                r.selector = static_cast<int>(g.in(0, 63));
                r.nth = static_cast<unsigned>(g.in(1, pages + 2));
            } else {
                r.nth = static_cast<unsigned>(g.in(1, pages * 64 + 64));
            }
        } else if (kind <= 65) {
            r.kind = "read";
            namespace reg = scenario::qe_protocol;
            const size_t which = g.in(1, 10);
            r.selector = which <= 5 ? reg::PAGE_CHSM.number : which == 6 ? reg::BOOT_VERSION.number : -1;
            r.nth = static_cast<unsigned>(r.selector == reg::BOOT_VERSION.number ? 1 : g.in(1, pages + 3));
        } else {
            namespace reg = scenario::qe_protocol;
            r.kind = "write";
            const int regs[] = {-1, reg::FU_START.number, reg::PAGE_NO.number, reg::PAGE_CHSM.number};
            r.selector = regs[g.in(0, 3)];
            r.nth = static_cast<unsigned>(g.in(1, r.selector < 0 ? 3 * pages + 2 : pages + 2));
        }
    });
    // Wrong checksums name pages the image has, each page at most once.
    const size_t spoiled = s.image.empty() || s.image.size() > scenario::qe.image_limit ? 0 : g.in(0, 2);
    for (size_t i = 0; i < spoiled; ++i) {
        const long page = static_cast<long>(g.in(0, pages - 1));
        if (s.bad.empty() || s.bad[0].page != page)
            s.bad.push_back({page, static_cast<int>(g.in(1, 6))});
    }
    return s;
}

schedule xo_schedule(generator &g, uint32_t seed)
{
    schedule s;
    const size_t size = image_size(g, scenario::xo.image_limit);
    if (g.chance(8) && size >= 5) {
        s.image = scenario::random_bytes(size, seed);
        s.image[4] = s.image[4] == 0xC5 ? 0xC4 : s.image[4];
    } else {
        s.image = scenario::xo.image(size, seed);
    }
    const size_t blocks = std::max<size_t>(1, std::min<size_t>(585, (s.image.size() + 55) / 56));
    s.rules = random_rules(g, [&](fault_rule &r, size_t kind) {
        if (kind <= 30) {
            r.kind = "read";
            r.selector = g.chance(50) ? 0x01 : -1;
            r.nth = static_cast<unsigned>(g.in(1, 7));
        } else if (kind <= 50) {
            r.kind = "raw";
            r.selector = g.chance(20) ? 0x12 : -1;
            r.nth = static_cast<unsigned>(g.in(1, blocks + 3));
        } else if (kind <= 60) {
            r.kind = "trigger";
            r.nth = static_cast<unsigned>(g.in(1, 2));
        } else if (kind <= 90) {
            r.kind = "data";
            r.nth = static_cast<unsigned>(g.in(1, blocks + 1));
        } else {
            r.kind = "finish";
            r.nth = static_cast<unsigned>(g.in(1, 2));
        }
    });
    return s;
}

// A family and how its schedules are drawn.
struct random_case {
    unsigned long long chunk; // 0 to chunks - 1
    const family *f;
    schedule (*draw)(generator &g, uint32_t seed);
};

void PrintTo(const random_case &c, std::ostream *os)
{
    *os << c.f->name << "_" << c.chunk;
}

class RandomRuns : public ::testing::TestWithParam<random_case> {};

TEST_P(RandomRuns, EndAsTheirScheduleCallsFor)
{
    const family &f = *GetParam().f;
    const ::testing::TestInfo &info = *::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info.test_suite_name()) + "." + info.name();
    const std::string replay_test = test.substr(0, test.rfind('_')) + "_0";
    const unsigned long long seed0 = env_number("MCUFLASH_RANDOM_SEED", default_seed);
    const unsigned long long all_runs = env_number("MCUFLASH_RANDOM_RUNS", default_runs);
    // Zero runs would pass having checked nothing.
    ASSERT_GT(all_runs, 0u) << "MCUFLASH_RANDOM_RUNS must be at least 1";
    // This chunk's share of the runs; a replay's one run is chunk 0's.
    const unsigned long long per_chunk = (all_runs + chunks - 1) / chunks;
    const unsigned long long skipped = std::min(all_runs, GetParam().chunk * per_chunk);
    const unsigned long long first = seed0 + skipped, runs = std::min(per_chunk, all_runs - skipped);
    if (runs == 0)
        GTEST_SKIP() << "MCUFLASH_RANDOM_RUNS=" << all_runs << " leaves this chunk no run";
    const auto start = std::chrono::steady_clock::now();
    scenario::workdir dir;
    size_t faults = 0, spoils = 0, at_limit = 0, past_limit = 0, passed = 0, flashed = 0, closed = 0;
    for (unsigned long long i = 0; i < runs; ++i) {
        const unsigned long long seed = first + i;
        generator g(seed);
        const schedule s = GetParam().draw(g, static_cast<uint32_t>(seed));
        const std::string path = dir.file("image.bin", s.image);
        // Drawn after the schedule, so that a seed's faults stay what they were.
        const char *const closings[] = {"", ">&-", "2>&-", ">&- 2>&-"};
        const std::string closing = g.chance(75) ? "" : closings[g.in(1, 3)];

        scenario::board_setup board;
        board.bad = s.bad;
        board.faults = s.rules;
        std::string spoiled;
        for (const scenario::bad_checksum &b : s.bad)
            spoiled += " --bad-checksum " + std::to_string(b.page) + ":" + std::to_string(b.times);
        const scenario::run_result got =
            scenario::run(f.sim_options(board), {path}, {.wrapper = closing.empty() ? "" : "exec \"$@\" " + closing});
        scenario::expected want = f.run({path, s.image}, board);
        const bool out_closed = closing.starts_with(">&-"), err_closed = closing.ends_with("2>&-");
        const std::string said = want.err;
        if (out_closed)
            want.out.clear();
        if (err_closed)
            want.err.clear();
        const std::vector<std::string> events = f.observed(got, path);

        const std::string name = test + " seed " + std::to_string(seed) + ": " +
                                 std::to_string(s.image.size()) + " bytes, " + scenario::describe(s.rules) +
                                 spoiled + (closing.empty() ? "" : ", started with " + closing) + "\n  replay: MCUFLASH_RANDOM_SEED=" + std::to_string(seed) +
                                 " MCUFLASH_RANDOM_RUNS=1 " + self_path() + " --gtest_filter=" + replay_test;
        if (want.status == 1) {
            EXPECT_FALSE(said.empty()) << name;
            EXPECT_EQ(got.err.empty(), err_closed) << name;
        }
        invariant::expect_ending(got, f, events, want, name);
        if (::testing::Test::HasFailure())
            return; // one replayable run is worth more than a cascade
        faults += s.rules.size();
        spoils += s.bad.size();
        at_limit += s.image.size() == f.image_limit;
        past_limit += s.image.size() == f.image_limit + 1;
        flashed += want.status == 0;
        closed += !closing.empty();
        ++passed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::testing::Test::RecordProperty("runs", static_cast<int>(passed));
    ::testing::Test::RecordProperty("first_seed", std::to_string(first));
    printf("[ random   ] %s: %zu runs from seed %llu (%zu flashed, %zu failed), %zu fault rules, %zu wrong-checksum "
           "rules, %zu images at the limit, %zu one past it, %zu with stdout or stderr closed, %.1f s\n",
           test.c_str(), passed, first, flashed, passed - flashed, faults, spoils, at_limit, past_limit, closed, seconds);
}

std::vector<random_case> all_chunks()
{
    std::vector<random_case> all;
    for (const random_case &c : {random_case{0, &scenario::qe, qe_schedule}, random_case{0, &scenario::xo, xo_schedule}})
        for (unsigned long long chunk = 0; chunk < chunks; ++chunk)
            all.push_back({chunk, c.f, c.draw});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Families, RandomRuns, ::testing::ValuesIn(all_chunks()),
                         [](const ::testing::TestParamInfo<random_case> &info) {
                             return std::string(info.param.f->name) + "_" + std::to_string(info.param.chunk);
                         });

} // namespace

// SPDX-License-Identifier: MIT
// Every bus operation of a complete run, failed one at a time: each run must
// end exactly as that failure calls for, and never claim a flash it lacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "family.h"
#include "harness.h"
#include "invariant.h"

using invariant::bus_op;
using scenario::family;
using scenario::fault_rule;
using scenario::run_result;
using scenario::with;

namespace {

struct sweep_case {
    const family *f;
    size_t image_size;
    size_t expected_ops; // of the clean run
};

void PrintTo(const sweep_case &c, std::ostream *os)
{
    *os << c.f->name;
}

// A rule for each operation of the clean run: its kind, its ordinal among
// that kind, and the next error of the rotation.
std::vector<fault_rule> one_fault_each(const std::vector<bus_op> &ops)
{
    std::vector<fault_rule> rules;
    std::map<std::string, unsigned> count;
    for (const bus_op &op : ops)
        rules.push_back({op.kind, -1, ++count[op.kind],
                         &scenario::bus_errors[rules.size() % std::size(scenario::bus_errors)]});
    return rules;
}

// What the model says of the family's run of `file` under `rules`.
scenario::expected model_of(const family &f, const std::vector<uint8_t> &file, const std::string &path,
                            const std::vector<fault_rule> &rules)
{
    scenario::board_setup b;
    b.faults = rules;
    return f.run({path, file}, b);
}

class FaultSweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(FaultSweep, EveryOperationFailedOnce)
{
    const family &f = *GetParam().f;
    const std::vector<uint8_t> image = f.image(GetParam().image_size, 2026);
    scenario::workdir dir;
    const std::string path = dir.file("image.bin", image);

    const run_result clean = scenario::run(f.board(), {path});
    invariant::expect_ending(clean, f, f.observed(clean, path), model_of(f, image, path, {}),
                             std::string(f.name) + " clean");
    const std::vector<bus_op> ops = invariant::bus_ops(clean);
    // The listing itself is checked, or a lost operation would shrink the sweep unseen.
    ASSERT_EQ(ops.size(), GetParam().expected_ops);

    std::map<std::string, int> by_kind, by_error;
    const std::vector<fault_rule> rules = one_fault_each(ops);
    for (size_t i = 0; i < rules.size(); ++i) {
        const fault_rule &r = rules[i];
        const std::string name = std::string(f.name) + " --fail " + r.text() + " (" + ops[i].line + ")";
        const run_result got = scenario::run(with(f.board(), {"--fail", r.text()}), {path});
        // The failure struck where it was aimed, after the same operations as the clean run.
        const std::vector<bus_op> got_ops = invariant::bus_ops(got);
        ASSERT_GT(got_ops.size(), i) << name;
        for (size_t k = 0; k < i; ++k)
            EXPECT_EQ(got_ops[k].line, ops[k].line) << name;
        EXPECT_EQ(got_ops[i].line, ops[i].line.substr(0, ops[i].line.rfind(" = ")) + " = -1 " + r.error->name)
            << name;
        invariant::expect_ending(got, f, f.observed(got, path), model_of(f, image, path, {r}), name);
        ++by_kind[r.kind];
        ++by_error[r.error->name];
    }

    std::string summary;
    for (const auto &[kind, n] : by_kind)
        summary += " " + kind + "=" + std::to_string(n);
    std::string errors;
    for (const auto &[error, n] : by_error)
        errors += " " + error + "=" + std::to_string(n);
    ::testing::Test::RecordProperty("faults_injected", static_cast<int>(rules.size()));
    printf("[ sweep    ] %s: %zu faults injected (%s ) errors (%s )\n", f.name, rules.size(), summary.c_str(),
           errors.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Families, FaultSweep,
    ::testing::Values(
        // 3 pages: open, address, boot version, then per page 64 window
        // writes, the checksum read and 3 commit writes, then the stop command.
        sweep_case{&scenario::qe, 150, 2 + 1 + 3 * (64 + 1 + 3) + 1},
        // 3 blocks: open, address, the first version read, trigger, 3 data
        // frames, finish, the closing version read.
        sweep_case{&scenario::xo, 150, 2 + 1 + 1 + 3 + 1 + 1}),
    [](const ::testing::TestParamInfo<sweep_case> &info) { return std::string(info.param.f->name); });

} // namespace

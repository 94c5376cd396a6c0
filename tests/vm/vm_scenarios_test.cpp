// SPDX-License-Identifier: MIT
// The real tool (and Debian's i2c-tools) on the virtual device: a real Linux
// kernel's I2C stack, whose i2c-core and i2c-dev decide what an address
// selection, an SMBus call, a NAK or a timeout does, with the MCU played by
// the simulator's own models in the responder, a real shell, syslogd and
// real time. The scenarios (vm_case.h) are shared out among guests, a test
// each; each scenario is then played on the LD_PRELOAD board too, and what
// the MCUs saw, the output, the status, the commands, the log records, the
// lines and the flash must be the same, or it is held to its outcome, and
// to what its checks prove (vm_checks.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "harness.h"
#include "vm_case.h"
#include "vm_checks.h"
#include "vm_run.h"

namespace fs = std::filesystem;

namespace vm {
namespace {

// --- guests: each CTest test boots one for a share of the scenarios ---------

// A scenario, and whether the simulated board plays it too (the cut-short
// and bounded runs are held to their outcome instead: real time decides
// where they strike).
struct scenario_ref {
    const vm_case *c;
    bool compared;
};

const std::vector<scenario_ref> &all_scenarios()
{
    static const std::vector<scenario_ref> all = [] {
        std::vector<scenario_ref> list;
        for (const vm_case &c : cases())
            list.push_back({&c, true});
        for (const auto *others : {&retry_cases(), &held_cases()})
            for (const vm_case &c : *others)
                list.push_back({&c, false});
        return list;
    }();
    return all;
}

// The scenarios one guest plays: no CTest test of them may run longer than
// half a minute on a quiet machine, so that its bound, ten times that, only
// catches a hang on a loaded one. The longest first, each into the first
// share with room for it (the guest's boot and the board's side take some
// seconds more); a share is named after its longest scenario.
constexpr long share_budget = 16; // seconds, as cost_guess has them
struct share {
    std::string name;
    std::vector<scenario_ref> scenarios;
    long cost;
};

void PrintTo(const share &s, std::ostream *os)
{
    *os << s.name;
}

const std::vector<share> &shares()
{
    static const std::vector<share> all = [] {
        std::vector<std::pair<long, scenario_ref>> by_cost;
        for (const scenario_ref &s : all_scenarios())
            by_cost.emplace_back(cost_guess(*s.c), s);
        std::stable_sort(by_cost.begin(), by_cost.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<share> list;
        for (const auto &[cost, s] : by_cost) {
            auto room = std::find_if(list.begin(), list.end(),
                                     [cost = cost](const share &g) { return g.cost + cost <= share_budget; });
            if (room == list.end())
                room = list.insert(list.end(), share{s.c->name, {}, 0});
            room->scenarios.push_back(s);
            room->cost += cost;
        }
        return list;
    }();
    return all;
}

// VM_SCENARIOS names scenarios of the table.
std::string unknown_scenarios()
{
    std::string unknown;
    for (const std::string &name : scenarios_wanted())
        if (std::none_of(all_scenarios().begin(), all_scenarios().end(),
                         [&](const scenario_ref &s) { return name == s.c->name; }))
            unknown += " " + name;
    return unknown;
}

// The share's scenarios (those this run wants) in one boot, in
// guests/SHARE/; scenarios/NAME and results/NAME of the work folder lead
// there, as tests/trace reads them. False, and why, when vm.sh failed.
bool played_in_one_guest(const share &s, const std::vector<scenario_ref> &wanted, std::string *why)
{
    const fs::path dir = work_dir() / "guests" / s.name;
    fs::remove_all(dir);
    fs::create_directories(work_dir() / "scenarios");
    fs::create_directories(work_dir() / "results");
    for (const scenario_ref &w : wanted) {
        write_vm_scenario(*w.c, dir / "scenarios" / w.c->name);
        for (const char *kind : {"scenarios", "results"}) {
            fs::remove_all(work_dir() / kind / w.c->name);
            fs::create_directory_symlink(fs::path("..") / "guests" / s.name / kind / w.c->name,
                                         work_dir() / kind / w.c->name);
        }
    }
    const std::string command = "VM_TOOL=" + quoted(from_environment("VM_TOOL", MCUFLASH_BIN)) +
                                " VM_RESPONDER=" + quoted(from_environment("VM_RESPONDER", VM_RESPONDER_BIN)) +
                                " " + VM_SCRIPT + " --arch " + arch() + " run " +
                                quoted((dir / "scenarios").string()) + " " + quoted((dir / "results").string()) +
                                " >" + quoted((dir / "vm.log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    *why = "scripts/vm.sh failed (status " + std::to_string(status) + "):\n" + scenario::read_file(dir / "vm.log");
    return false;
}


// A check that names no scenario of the table would never run.
std::string checks_without_scenario()
{
    std::string names;
    for (const auto &[name, check] : checks())
        if (std::none_of(all_scenarios().begin(), all_scenarios().end(),
                         [&name = name](const scenario_ref &s) { return name == s.c->name; }))
            names += " " + name;
    return names;
}

class VirtualDevice : public ::testing::TestWithParam<share> {};

// One guest plays the share's scenarios; then each is played on the
// simulated board too and held to it, or held to its outcome, and to what
// its checks prove.
TEST_P(VirtualDevice, OneGuestPlaysTheseScenarios)
{
    const share &s = GetParam();
    std::vector<scenario_ref> wanted;
    for (const scenario_ref &ref : s.scenarios)
        if (played(ref.c->name))
            wanted.push_back(ref);
    if (wanted.empty())
        GTEST_SKIP() << "VM_SCENARIOS names none of this guest's scenarios";
    tool_libc();
    board_libc();
    std::string why;
    ASSERT_TRUE(played_in_one_guest(s, wanted, &why)) << why;
    for (const scenario_ref &ref : wanted) {
        SCOPED_TRACE(ref.c->name);
        if (ref.compared)
            same_as_the_simulated_board(*ref.c);
        const auto [first, last] = checks().equal_range(ref.c->name);
        for (auto check = first; check != last; ++check)
            check->second(*ref.c);
    }
}

INSTANTIATE_TEST_SUITE_P(Guests, VirtualDevice, ::testing::ValuesIn(shares()),
                         [](const ::testing::TestParamInfo<share> &info) { return info.param.name; });

} // namespace
} // namespace vm

int main(int argc, char **argv)
{
    using namespace vm;
    ::testing::InitGoogleTest(&argc, argv);
    // Refused before any guest (and so when CTest lists the tests): a
    // scenario asked for that the table lacks, a check of none.
    if (const std::string unknown = unknown_scenarios(); !unknown.empty()) {
        std::fprintf(stderr, "VM_SCENARIOS: no scenario%s\n", unknown.c_str());
        return 2;
    }
    if (const std::string orphans = checks_without_scenario(); !orphans.empty()) {
        std::fprintf(stderr, "checks of no scenario:%s\n", orphans.c_str());
        return 2;
    }
    // With VM_SCENARIOS and no filter of its own, the run is of the shares
    // that hold them.
    if (!scenarios_wanted().empty() && ::testing::GTEST_FLAG(filter) == "*") {
        std::string filter;
        for (const share &s : shares())
            if (std::any_of(s.scenarios.begin(), s.scenarios.end(),
                            [](const scenario_ref &ref) { return played(ref.c->name); }))
                filter += (filter.empty() ? "*/" : ":*/") + s.name;
        ::testing::GTEST_FLAG(filter) = filter;
    }
    return RUN_ALL_TESTS();
}

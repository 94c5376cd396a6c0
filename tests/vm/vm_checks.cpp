// SPDX-License-Identifier: MIT
// What the virtual device's scenarios prove: the comparison with the
// simulated board, and each scenario's own checks, found by its name.
#include "vm_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "documented.h"
#include "expect.h"
#include "harness.h"
#include "messages.h"
#include "vm_run.h"

namespace fs = std::filesystem;

namespace vm {

namespace {

namespace lines = scenario::lines;
using messages::say;
using scenario::family;
using scenario::qe;
using scenario::read_file;
using scenario::xo;
namespace qe_reg = scenario::qe_protocol;
} // namespace

// Both sides agree on everything but the count of real seconds, which may
// only be longer on the virtual device: real sleeps never end before the
// waits the tool asked for, however fast the machine. How much longer is
// the machine's (bench/run.sh prints it).
void same_as_the_simulated_board(const vm_case &c)
{
    const side vm = vm_side(c);
    side sim = sim_side(c);
    if (c.f) { // i2c-tools' own scenarios run Debian's glibc builds only
        const libc_words::words tool = in_tool_words(sim.err, sim.log);
        sim.err = tool.err;
        sim.log = tool.log;
    }
    long vm_seconds = -1, sim_seconds = -1;
    EXPECT_EQ(without_elapsed(vm.out, &vm_seconds), without_elapsed(sim.out, &sim_seconds));
    if (sim_seconds >= 0) {
        EXPECT_GE(vm_seconds, sim_seconds) << "real time shorter than the waits";
    }
    EXPECT_EQ(vm.err, sim.err);
    EXPECT_EQ(vm.status, sim.status);
    scenario::expect_events(vm.wire, sim.wire, std::string(c.name) + ": the wire");
    scenario::expect_events(vm.commands, sim.commands, std::string(c.name) + ": the commands");
    scenario::expect_events(vm.log, sim.log, std::string(c.name) + ": the system log");
    EXPECT_EQ(vm.lines, sim.lines);
    if (c.how == setup::no_bus) { // no responder without the adapter, and so no report
        std::vector<std::string> untouched;
        for (const family *f : scenario::families)
            untouched.push_back(f->untouched());
        EXPECT_EQ(sim.flash, untouched);
    } else {
        EXPECT_EQ(vm.flash, sim.flash);
    }
}

namespace {

// The full flashes in real time, as the models have them.
void add_flash_checks(check_table &checks)
{
    const struct {
        const char *name;
        std::vector<std::string> gpio; // the lines in order: asserted, pulsed, released last
    } flashes[] = {
        {"qe_flash",
         {"gpio [w] [mcu-download]", "gpio [w] [mcu-watchdog]", "gpio [w] [mcu-reset]", "gpio [c] [mcu-reset]",
          "gpio [c] [mcu-watchdog]", "gpio [w] [mcu-reset]", "gpio [c] [mcu-reset]", "gpio [c] [mcu-download]"}},
        {"xo_flash",
         {"gpio [w] [mcu-download]", "gpio [w] [mcu-reset]", "gpio [c] [mcu-reset]", "gpio [c] [mcu-download]"}},
    };
    for (const auto &flash : flashes)
        checks.emplace(flash.name, [flash](const vm_case &c) {
            const family &f = *c.f;
            const side vm = vm_side(c);
            const scenario::expected want = f.run({"image.bin", c.image}, {});
            long seconds = 0, ignored = 0;
            EXPECT_EQ(without_elapsed(vm.out, &seconds), without_elapsed(want.out, &ignored)) << flash.name;
            EXPECT_EQ(vm.err, in_tool_words(want.err).err) << flash.name;
            EXPECT_EQ(vm.status, "0\n") << flash.name;
            EXPECT_EQ(vm.lines, f.released) << flash.name;
            EXPECT_EQ(flash_of(vm.flash, f), want.flash) << flash.name;
            std::vector<std::string> gpio;
            for (const std::string &call : vm.commands)
                if (call.starts_with("gpio "))
                    gpio.push_back(call);
            EXPECT_EQ(gpio, flash.gpio) << flash.name;
            // syslogd holds the progress records at daemon.notice, a multiple of
            // 5 per cent each (qe's 128 pages report some twice).
            std::vector<std::string> records;
            for (const std::string &event : want.events)
                if (event.starts_with("syslog 29 "))
                    records.push_back("daemon.notice " + event.substr(10));
            EXPECT_EQ(vm.log, in_tool_words("", records).log) << flash.name;
            EXPECT_EQ(records.front(), "daemon.notice " + say(messages::LOG_PROGRESS, size_t{0})) << flash.name;
            EXPECT_EQ(records.back(), "daemon.notice " + say(messages::LOG_PROGRESS, size_t{100})) << flash.name;
        });
}

// What the real kernel answers, in the tool's own words.
void add_kernel_checks(check_table &checks)
{
    const struct {
        const char *name;
        std::string err_has;
        const char *wire_has; // a line of the wire log, or null
    } kernel_checks[] = {
        {"qe_nak_window", say(messages::QE_BLOCK_WRITE_FAILED, "Remote I/O error") + say(messages::WRONG, "PAGE_SECOND_HALF"),
         "= -1 EREMOTEIO"},
        {"xo_nak_data", say(messages::XO_BLOCK_WRITE_FAILED, "Remote I/O error") + say(messages::WRONG, "PAGE_FIRST_HALF"),
         "= -1 EREMOTEIO"},
        {"qe_timeout", say(messages::READ_FAILED, qe_reg::PAGE_CHSM.label, "Connection timed out"), "= late"},
        {"xo_timeout",
         say(messages::XO_BLOCK_WRITE_FAILED, "Connection timed out") + say(messages::WRONG, "PAGE_FIRST_HALF"),
         "= late"},
        {"qe_absent", say(messages::READ_FAILED, qe_reg::BOOT_VERSION.label, "No such device or address"),
         "= -1 ENXIO"},
        {"qe_no_bus", say(messages::DEVICE_NOT_OPENED, "/dev/i2c-0", "No such file or directory"), nullptr},
        {"xo_address_in_use",
         say(messages::ADDRESS_NOT_SET, static_cast<int>(xo.address), "Device or resource busy"), nullptr},
    };
    for (const auto &check : kernel_checks)
        checks.emplace(check.name, [check](const vm_case &c) {
            const side vm = vm_side(c);
            EXPECT_NE(vm.err.find(in_tool_words(check.err_has).err), std::string::npos) << check.name << ": " << vm.err;
            EXPECT_EQ(vm.status, "1\n") << check.name;
            if (check.wire_has) {
                bool found = false;
                for (const std::string &line : vm.wire)
                    found = found || line.ends_with(check.wire_has);
                EXPECT_TRUE(found) << check.name << ": no transfer ending in " << check.wire_has;
            } else {
                EXPECT_TRUE(vm.wire.empty()) << check.name;
            }
        });
}

// A started flash outlives its audience on a real kernel and shell too, and
// the commands it runs start with SIGPIPE and SIGHUP at their defaults.
void add_signal_checks(check_table &checks)
{
    for (const std::string &name : audience_gone)
        checks.emplace(name, [name](const vm_case &c) {
            const side vm = vm_side(c);
            EXPECT_EQ(vm.status, "0\n") << name << vm.err;
            ASSERT_EQ(vm.flash.size(), 2u) << name;
            EXPECT_NE((vm.flash[0] + vm.flash[1]).find(" holds image ("), std::string::npos) << name;
            const std::string signals = read_file(work_dir() / "results" / name / "signals");
            ASSERT_FALSE(signals.empty()) << name;
            for (const std::string &line : scenario::split_lines(signals)) {
                const size_t ignored = line.find("SigIgn="), blocked = line.find("SigBlk=");
                ASSERT_TRUE(ignored != std::string::npos && blocked != std::string::npos) << line;
                for (const size_t at : {ignored + 7, blocked + 7}) {
                    const unsigned long long mask = std::stoull(line.substr(at, 16), nullptr, 16);
                    EXPECT_EQ(mask & ((1ull << (SIGHUP - 1)) | (1ull << (SIGPIPE - 1))), 0u)
                        << name << ": " << line;
                }
            }
        });
}

// A flash cut short mid-transfer, by SIGKILL or by a power cut, and tried
// again on the same board, ends with the MCU holding the image.
void add_retry_checks(check_table &checks)
{
    for (const vm_case &retried : retry_cases())
        checks.emplace(retried.name, [](const vm_case &c) {
            const family &f = *c.f;
            const bool power = std::string(c.name).find("power_cut") != std::string::npos;
            const fs::path r = work_dir() / "results" / c.name;
            const side vm = vm_side(c);
            EXPECT_EQ(read_file(r / "killed"), "137\n") << c.name;
            // Cut short while the image went out: some pages or blocks, no stop or finish.
            const size_t at_cut = std::stoul("0" + read_file(r / "wire_at_cut"));
            ASSERT_LE(at_cut, vm.wire.size()) << c.name;
            const std::vector<std::string> before(vm.wire.begin(), vm.wire.begin() + static_cast<long>(at_cut));
            const std::string written = f.with_address(f.unit_taken), closed = f.with_address(f.update_closed);
            EXPECT_TRUE(
                std::any_of(before.begin(), before.end(), [&](const std::string &l) { return l.starts_with(written); }))
                << c.name << ": nothing written before the cut";
            EXPECT_TRUE(std::none_of(before.begin(), before.end(), [&](const std::string &l) { return l == closed; }))
                << c.name << ": the cut came after the transfer";
            EXPECT_EQ(scenario::split_lines(read_file(r / "lines_at_cut")).at(0), power ? lines::all_released : f.held)
                << c.name;
            if (power) {
                // The responder's MCU lost its volatile state with the power.
                if (&f == &qe) {
                    EXPECT_NE(read_file(r / "probe").find("Read failed"), std::string::npos) << read_file(r / "probe");
                } else {
                    const std::string no_update = f.with_address("mcu {} refuse: data frame outside update mode");
                    EXPECT_TRUE(std::find(before.begin(), before.end(), no_update) != before.end()) << c.name;
                }
            }
            // The retry. The framed family never drives the watchdog line: after
            // a power cut it reads released.
            EXPECT_EQ(vm.status, "0\n") << c.name << "\n" << vm.err;
            EXPECT_EQ(vm.lines, power ? lines::all_released : f.released) << c.name;
            ASSERT_EQ(vm.flash.size(), 2u) << c.name;
            EXPECT_EQ(flash_of(vm.flash, f), f.holds(c.image.size())) << c.name;
        });
}

// Status 0 only when the MCU took the image, on a real kernel and shell in
// a world that misbehaves: closed standard descriptors, a second run, an
// image emptied mid-run, a Ctrl-C during a command, a killed run retried.
void add_honest_exit_checks(check_table &checks)
{
    static const std::string bus_locked = say(messages::BUS_LOCKED, "/dev/i2c-0");
    struct honest_check {
        const char *name;
        const char *status;
        const char *err_starts; // stderr's start
        bool holds;             // the family's flash holds the image
        const char *last_gpio;  // the last gpio call, or null: as a full run ends
    };
    const honest_check honest_checks[] = {
        {"qe_stdout_closed", "0\n", "", true, nullptr},
        {"xo_stdout_closed", "0\n", "", true, nullptr},
        {"qe_stderr_closed_nak", "1\n", "", false, nullptr},
        {"xo_stderr_closed_nak", "1\n", "", false, nullptr},
        {"qe_all_closed", "0\n", "", true, nullptr},
        {"xo_all_closed", "0\n", "", true, nullptr},
        {"qe_two_runs", "1 0\n", bus_locked.c_str(), true, nullptr},
        {"qe_image_emptied", "0\n", "", true, nullptr},
        {"xo_image_emptied", "0\n", "", true, nullptr},
        {"xo_image_piped", "0\n", "", true, nullptr},
        {"qe_interrupted", "130\n", "", false, "gpio [w] [mcu-watchdog]"},
        // Ended in the first command of the closing reset pulse, which so set
        // no line: the flash holds the image, but the MCU is left in its boot
        // loader until a retry.
        {"xo_interrupted", "130\n", "", false, "gpio [w] [mcu-reset]"},
        {"qe_killed_then_again", "137 0\n", "", true, nullptr},
        {"xo_killed_then_again", "137 0\n", "", true, nullptr},
    };
    for (const honest_check &check : honest_checks)
        checks.emplace(check.name, [check](const vm_case &c) {
            const side vm = vm_side(c);
            EXPECT_EQ(vm.status, check.status) << check.name << vm.err;
            EXPECT_TRUE(vm.err.starts_with(check.err_starts)) << check.name << ": " << vm.err;
            ASSERT_EQ(vm.flash.size(), 2u) << check.name << ": no report";
            const std::string flash = flash_of(vm.flash, *c.f);
            EXPECT_EQ(flash.find(" holds image (") != std::string::npos, check.holds) << check.name << ": " << flash;
            std::vector<std::string> gpio;
            for (const std::string &call : vm.commands)
                if (call.starts_with("gpio "))
                    gpio.push_back(call);
            ASSERT_FALSE(gpio.empty()) << check.name << ": no gpio call";
            EXPECT_EQ(gpio.back(), check.last_gpio ? check.last_gpio : "gpio [c] [mcu-download]") << check.name;
            if (check.last_gpio) { // nothing after the interrupted command
                EXPECT_EQ(vm.commands.back(), check.last_gpio) << check.name;
            }
        });
}

// A control line the tool could not set is never a success, on a real
// shell and kernel: the release of mcu-download killed by a hang-up runs
// again; killed on all three runs, the run fails and says so.
void add_release_hung_up_checks(check_table &checks)
{
    for (const family *f : scenario::families) {
        for (const bool every : {false, true}) {
            const std::string name = std::string(f->name) + (every ? "_release_always_hung_up" : "_release_hung_up");
            checks.emplace(name, [f, every, name](const vm_case &c) {
                const side vm = vm_side(c);
                const scenario::expected want = f->run({"image.bin", c.image}, {});
                long seconds = 0, ignored = 0;
                EXPECT_EQ(without_elapsed(vm.out, &seconds), without_elapsed(want.out, &ignored)) << name;
                EXPECT_EQ(vm.status, every ? "1\n" : "0\n") << name << vm.err;
                EXPECT_EQ(vm.err, every ? say(messages::COMMAND_NOT_COMPLETE, "gpio c mcu-download") : "") << name;
                EXPECT_EQ(std::count(vm.commands.begin(), vm.commands.end(), "gpio [c] [mcu-download]"), every ? 3 : 2)
                    << name;
                EXPECT_EQ(vm.lines,
                          every ? scenario::replaced(f->released, "mcu-download=c", "mcu-download=w") : f->released)
                    << name;
                EXPECT_EQ(flash_of(vm.flash, *f), every ? f->lacks("the MCU is left in its boot loader") : want.flash)
                    << name;
            });
        }
    }
}

// The gpio process alone killed while it releases mcu-download, on a real
// kernel and shell: Debian's dash forks it and reports the kill as 137 or
// 129 (and says so on stderr), busybox ash execs it and dies of the kill.
// Either way it runs again; killed on all three runs, the run fails and
// says so. The simulated board plays the same (same_as_the_simulated_board).
void add_release_killed_checks(check_table &checks)
{
    for (const system_shell *sh : {&dash, &ash}) {
        for (const family *f : scenario::families) {
            for (const bool every : {false, true}) {
                const std::string name =
                    std::string(f->name) + (every ? "_release_always_killed_" : "_release_killed_") + sh->name;
                checks.emplace(name, [sh, f, every, name](const vm_case &c) {
                    const side vm = vm_side(c);
                    const bool forks = sh == &dash;
                    const std::string said = every ? std::string(forks ? "Hangup\nHangup\nHangup\n" : "") +
                                                         "Command 'gpio c mcu-download' did not complete\n"
                                                   : forks ? "Killed\n" : "";
                    EXPECT_EQ(vm.status, every ? "1\n" : "0\n") << name << vm.err;
                    EXPECT_EQ(vm.err, in_tool_words(said).err) << name;
                    EXPECT_EQ(std::count(vm.commands.begin(), vm.commands.end(), "gpio [c] [mcu-download]"),
                              every ? 3 : 2)
                        << name;
                    EXPECT_EQ(vm.lines, every ? scenario::replaced(f->released, "mcu-download=c", "mcu-download=w")
                                              : f->released)
                        << name;
                    EXPECT_EQ(flash_of(vm.flash, *f),
                              every ? f->lacks("the MCU is left in its boot loader") : f->holds(c.image.size()))
                        << name;
                });
            }
        }
    }
}

// A command that never ends holds the run until the update agent's bound
// ends the tool with it; one more run on the same device then flashes it:
// a gpio call hung after the qe transfer, a progress report hung in the
// middle of the xo one.
void add_bound_checks(check_table &checks)
{
    for (const char *name : {"qe_gpio_hung_bounded", "xo_ubus_hung_bounded"})
        checks.emplace(name, [name](const vm_case &c) {
            const family &f = *c.f;
            const fs::path r = work_dir() / "results" / name;
            const side vm = vm_side(c);
            EXPECT_TRUE(fs::exists(r / "hung")) << name << ": the hang was not reached";
            EXPECT_EQ(read_file(r / "bounded"), "143\n") << name;
            EXPECT_NE(read_file(r / "lines_at_bound").find("mcu-download=w"), std::string::npos)
                << name << ": " << read_file(r / "lines_at_bound");
            // Nothing started the new image before the bound: no reset after
            // the update's end (qe), or no end at all (xo).
            const size_t at_bound = std::stoul("0" + read_file(r / "wire_at_bound"));
            ASSERT_LE(at_bound, vm.wire.size()) << name;
            const std::vector<std::string> before(vm.wire.begin(), vm.wire.begin() + static_cast<long>(at_bound));
            const auto closed = std::find(before.begin(), before.end(), f.with_address(f.update_closed));
            EXPECT_EQ(closed != before.end(), &f == &qe) << name;
            EXPECT_EQ(std::find(closed, before.end(), "line mcu-reset w"), before.end()) << name;
            // The run after it.
            EXPECT_EQ(vm.status, "0\n") << name << "\n" << vm.err;
            EXPECT_EQ(vm.err, "") << name;
            EXPECT_EQ(vm.lines, f.released) << name;
            EXPECT_EQ(flash_of(vm.flash, f), f.holds(c.image.size())) << name;
            // Where a device's daemons (ubusd) keep their sockets.
            EXPECT_EQ(read_file(r / "var_run"), "/var/run/\n") << name;
        });
}

// What each gpio form leaves on the line after the command exits, on the
// virtual device's chip: the sysfs form keeps the line exported, so the
// kernel holds it requested ("sysfs") and driven; libgpiod 1.6's gpioset
// releases its request on exit, and the line keeps its level only because
// this chip (like a plain GPIO controller) latches it: nothing in the
// kernel holds it (doc/devices.md).
void add_line_checks(check_table &checks)
{
    checks.emplace("gpio_forms_after_exit", [](const vm_case &) {
        const fs::path r = work_dir() / "results" / "gpio_forms_after_exit";
        const std::string asserted_and_pulsed = "lines mcu-download=w mcu-watchdog=- mcu-reset=c\n";
        EXPECT_EQ(read_file(r / "sysfs.lines"), asserted_and_pulsed);
        EXPECT_EQ(read_file(r / "gpiod.lines"), asserted_and_pulsed);
        const std::string sysfs = read_file(r / "sysfs.requested"), gpiod = read_file(r / "gpiod.requested");
        static const std::regex download_held(R"(\(mcu-download\s*\|sysfs\s*\) out hi)");
        static const std::regex reset_held(R"(\(mcu-reset\s*\|sysfs\s*\) out lo)");
        EXPECT_TRUE(std::regex_search(sysfs, download_held)) << sysfs;
        EXPECT_TRUE(std::regex_search(sysfs, reset_held)) << sysfs;
        // debugfs names a requested line's consumer after a bar: none is left.
        EXPECT_NE(gpiod.find("(mcu-download "), std::string::npos) << gpiod;
        EXPECT_EQ(gpiod.find('|'), std::string::npos) << "a line still requested after gpioset exited:\n" << gpiod;
    });
}

// The way to wait for the bus that the README gives, typed as it stands
// there, waits for a flash that holds the bus, then flashes.
void add_bus_wait_checks(check_table &checks)
{
    checks.emplace("qe_bus_wait", [](const vm_case &c) {
        ASSERT_NE(documented::bus_wait(), "") << "README.md and man/mcuflash.8 give no one command to wait for the bus";
        const side vm = vm_side(c);
        EXPECT_EQ(vm.status, "0 0\n") << vm.err;
        EXPECT_EQ(vm.err, "");
        // One whole run after the other, never interleaved.
        ASSERT_EQ(vm.commands.size() % 2, 0u);
        const std::vector<std::string> first(vm.commands.begin(), vm.commands.begin() + vm.commands.size() / 2);
        const std::vector<std::string> second(vm.commands.begin() + vm.commands.size() / 2, vm.commands.end());
        EXPECT_EQ(first, second);
        EXPECT_EQ(std::count(first.begin(), first.end(), "gpio [c] [mcu-download]"), 1);
        EXPECT_EQ(flash_of(vm.flash, qe), qe.holds(c.image.size()));
    });
}

} // namespace

const check_table &checks()
{
    static const check_table all = [] {
        check_table table;
        for (void (*add)(check_table &) :
             {add_flash_checks, add_kernel_checks, add_signal_checks, add_retry_checks, add_honest_exit_checks,
              add_release_hung_up_checks, add_release_killed_checks, add_bound_checks, add_line_checks,
              add_bus_wait_checks})
            add(table);
        return table;
    }();
    return all;
}

} // namespace vm

// SPDX-License-Identifier: MIT
// The tool's scenarios on the virtual device: a table of typed cases for
// each way they are held (vm_case.h).
#include "vm_case.h"

#include <string>
#include <vector>

#include "documented.h"
#include "expect.h"
#include "messages.h"

namespace vm {

namespace {

using messages::say;
using scenario::bytes;
using scenario::family;
using scenario::qe;
using scenario::xo;
namespace qe_reg = scenario::qe_protocol;

// A hang-up while the transfer runs: a real one after a second on the
// virtual device, after the boot loader's first wait on the board.
const std::string hang_up = command({}) + " & tool=$!; sleep 1.5; kill -HUP $tool; wait $tool; " + status_kept();

// Two runs at once: the first holds the bus while it waits for its image
// (a pipe nobody writes to yet), the second is refused. The virtual device
// gives the first a second to get there, the board waits until it has seen
// the first's lock (or, for a tool without one, its boot-version read).
const std::string two_runs_tail = command({.out = ">/dev/null"}) + "; second=$?; cat image.bin >image.pipe; wait $first; " +
                                  status_kept("$second $?") + "; cat \"$RESULT/first.err\" >>\"$RESULT/err\"";
const std::string two_runs_head =
    "mkfifo image.pipe; " + command({.image = "image.pipe", .err = "2>\"$RESULT/first.err\""}) + " & first=$!; ";
std::string two_runs()
{
    return two_runs_head + "n=0; until grep -q -e '^flock ' -e '^" + qe.with_address("smbus-read {} 0x51") +
           "' \"$MCUSIM_TRANSCRIPT\" || [ $n = 5000 ]; do n=$((n + 1)); done; " + two_runs_tail;
}
const std::string two_runs_vm = two_runs_head + "sleep 1; " + two_runs_tail;

// The image emptied by the gpio stand-in at its first call: the run sends
// what it read before (the responder judges against image.bin, untouched).
const std::string emptied = "cp image.bin flashed.bin; " + ran({.image = "flashed.bin", .hook = "gpio:1:: >flashed.bin"});
// A Ctrl-C at the terminal during the second gpio call: the whole
// foreground group (here the tool's own session) gets SIGINT.
const std::string interrupted = ran({.hook = "gpio:2:kill -INT 0", .own_session = true});
// Killed during its third progress report, then run again on the same MCU.
const std::string killed_then_again =
    command({.hook = "ubus:3:kill -KILL 0", .own_session = true, .out = ">/dev/null", .err = "2>&1"}) +
    "; first=$?; " + command({}) + "; " + status_kept("$first $?");

// The run's gpio calls, as the family's model has them.
size_t gpio_calls(const family &f, const bytes &image)
{
    size_t calls = 0;
    for (const std::string &event : f.run({"image.bin", image}, {}).events)
        calls += event.starts_with("cmd gpio ");
    return calls;
}

// A hang-up to the tool's process group while the shell runs `gpio c
// mcu-download`, the run's last gpio call: the command dies, the tool
// outlives it. Once, or on every run of it from then on.
std::string line_hang_up(const family &f, const bytes &image, bool every)
{
    return ran({.hook = "gpio:" + std::to_string(gpio_calls(f, image)) + (every ? "+" : "") + ":kill -HUP 0",
                .own_session = true});
}

// The gpio process alone killed while it releases mcu-download (the run's
// last gpio call), under a /bin/sh that forks it (dash: the shell exits
// 137 or 129) or execs it (busybox ash): by SIGKILL once, or by a hang-up
// on all three runs of it.
std::string release_killed(const family &f, const bytes &image, bool every)
{
    const size_t nth = gpio_calls(f, image);
    const std::string calls = every ? std::to_string(nth) + "-" + std::to_string(nth + 2) : std::to_string(nth);
    return ran({.hook = "gpio:" + calls + (every ? ":kill -HUP $$" : ":kill -KILL $$")});
}

// i2c-tools' own calls: their output, and the last one's status.
std::string i2c_tools(const std::string &commands)
{
    return commands + "; " + status_kept();
}

} // namespace

const std::string to_out = ">\"$RESULT/out\"", to_err = "2>\"$RESULT/err\"";
const std::string closed_in = "<&-", closed_out = ">&-", closed_err = "2>&-";

std::string command(const tool_call &call)
{
    std::string text;
    if (!call.hook.empty())
        text += "MCUSIM_STANDIN_RUN='" + call.hook + "' ";
    if (call.own_session)
        text += "setsid ";
    text += "\"$MCUFLASH\"";
    for (const std::string &word : {call.dry_run ? std::string("--test") : "", call.image, call.in, call.out, call.err})
        if (!word.empty())
            text += " " + word;
    return text;
}

std::string status_kept(const std::string &statuses)
{
    return statuses == "$?" ? "echo $? >\"$RESULT/status\"" : "echo \"" + statuses + "\" >\"$RESULT/status\"";
}

std::string ran(const tool_call &call)
{
    return command(call) + "; " + status_kept();
}

const system_shell dash{"dash", "--shell=/bin/dash"};
const system_shell ash{"ash", "--shell=/bin/busybox"};

const std::vector<std::string> audience_gone = {"qe_reader_gone", "xo_reader_gone", "qe_hang_up", "xo_hang_up"};

const std::vector<vm_case> &cases()
{
    static const std::vector<vm_case> all = [] {
        const bytes qe_small = qe.image(150, 81);
        const bytes xo_small = xo.image(150, 82);
        const std::string flash = ran(), dry_run = ran({.dry_run = true});
        const std::string reader_gone = "{ " + ran({.out = ""}) + "; } | head -n 1 " + to_out;
        const std::string chsm = say("0x%02x", qe_reg::PAGE_CHSM.number);
        const std::string smbus_calls = i2c_tools(
            qe.with_address("/usr/sbin/i2cset -y 0 {} 0x00 0x10; /usr/sbin/i2cget -y 0 {} " + chsm + " " + to_out + "; ") +
            xo.with_address("/usr/sbin/i2cget -y 0 {} 0x01 w >" + to_out + "; ") +
            qe.with_address("/usr/sbin/i2cget -y 0 {} >" + to_out));
        const std::string transfers = i2c_tools(
            "/usr/sbin/i2ctransfer -y 0 w1@" + xo.hex() + " 0x01 r2 w1@" + qe.hex() + " 0x51 r1 " + to_out + "; " +
            qe.with_address("/usr/sbin/i2ctransfer -y 0 w2@{} 0x00 0x99 w1@0x60 0x00 " + to_err +
                            "; /usr/sbin/i2cget -y 0 {} " + chsm + " >" + to_out));
        const std::string errors = i2c_tools(
            xo.with_address("/usr/sbin/i2ctransfer -y 0 w1@{} 0x01 r1 " + to_err + "; /usr/sbin/i2cget -y 0 {} 0x01 " +
                            to_out + "; /usr/sbin/i2ctransfer -y 0 w1@{} 0x00 2>>\"$RESULT/err\""));
        const std::string detect = i2c_tools("/usr/sbin/i2cdetect -y 0 " + to_out);
        std::vector<vm_case> list{
            {"qe_flash", &qe, {}, qe.image(8192, 83), flash},
            {"xo_flash", &xo, {}, xo.image(32760, 84), flash},
            {"qe_dry_run", &qe, {}, qe.image(1024, 85), dry_run},
            {"xo_dry_run", &xo, {}, xo_small, dry_run},
            {"qe_nak_window", &qe, {"--fail", "raw:100:EREMOTEIO"}, qe_small, flash},
            {"qe_nak_checksum_read", &qe, {"--fail", say("read/0x%02x:2:EREMOTEIO", qe_reg::PAGE_CHSM.number)}, qe_small,
             flash},
            {"qe_nak_commit", &qe, {"--fail", say("write/0x%02x:1:EREMOTEIO", qe_reg::PAGE_NO.number)}, qe_small, flash},
            {"qe_nak_boot_version", &qe, {"--fail", say("read/0x%02x:1:EREMOTEIO", qe_reg::BOOT_VERSION.number)},
             qe_small, flash},
            {"xo_nak_trigger", &xo, {"--fail", "trigger:1:EREMOTEIO"}, xo_small, flash},
            {"xo_nak_data", &xo, {"--fail", "data:2:EREMOTEIO"}, xo_small, flash},
            {"xo_nak_finish", &xo, {"--fail", "finish:1:EREMOTEIO"}, xo_small, flash},
            {"xo_nak_version", &xo, {"--fail", "read/0x01:1:EREMOTEIO"}, xo_small, flash},
            {"qe_timeout", &qe, {"--slow", say("read/0x%02x:2", qe_reg::PAGE_CHSM.number)}, qe_small, flash},
            {"xo_timeout", &xo, {"--slow", "data:1"}, xo_small, flash},
            {"qe_absent", &qe, {"--absent", qe.hex()}, qe_small, flash},
            {"qe_no_bus", &qe, {}, qe_small, flash, setup::no_bus, "", {"--no-bus"}},
            {"xo_address_in_use", &xo, {}, xo_small, flash, setup::driver_bound, "",
             {"--fail", xo.with_address("addr/{}:1:EBUSY")}},
            {"qe_reader_gone", &qe, {}, qe.image(640, 86), reader_gone},
            {"xo_reader_gone", &xo, {}, xo_small, reader_gone},
            {"qe_hang_up", &qe, {}, qe.image(3200, 87), flash, setup::plain, hang_up, {"--signal", "HUP@2"}},
            {"xo_hang_up", &xo, {}, xo_small, flash, setup::plain, hang_up, {"--signal", "HUP@2"}},
            {"qe_image_missing", &qe, {}, {}, flash},
            {"qe_image_empty", &qe, {}, {}, ": >image.bin; " + flash},
            {"xo_image_piped", &xo, {}, xo_small, "cat image.bin | " + ran({.image = "/dev/stdin"})},
            {"qe_stdout_closed", &qe, {}, qe_small, ran({.out = closed_out})},
            {"xo_stdout_closed", &xo, {}, xo_small, ran({.out = closed_out})},
            {"qe_stderr_closed_nak", &qe, {"--fail", "raw:100:EREMOTEIO"}, qe_small, ran({.err = closed_err})},
            {"xo_stderr_closed_nak", &xo, {"--fail", "data:2:EREMOTEIO"}, xo_small, ran({.err = closed_err})},
            {"qe_all_closed", &qe, {}, qe_small, ran({.in = closed_in, .out = closed_out, .err = closed_err})},
            {"xo_all_closed", &xo, {}, xo_small, ran({.in = closed_in, .out = closed_out, .err = closed_err})},
            {"qe_two_runs", &qe, {}, qe_small, two_runs(), setup::plain, two_runs_vm},
            {"qe_image_emptied", &qe, {}, qe_small, emptied},
            {"xo_image_emptied", &xo, {}, xo_small, emptied},
            {"qe_interrupted", &qe, {}, qe_small, interrupted},
            {"xo_interrupted", &xo, {}, xo_small, interrupted},
            {"qe_killed_then_again", &qe, {}, qe_small, killed_then_again},
            {"xo_killed_then_again", &xo, {}, xo_small, killed_then_again},
            {"qe_release_hung_up", &qe, {}, qe_small, line_hang_up(qe, qe_small, false)},
            {"xo_release_hung_up", &xo, {}, xo_small, line_hang_up(xo, xo_small, false)},
            {"qe_release_always_hung_up", &qe, {}, qe_small, line_hang_up(qe, qe_small, true)},
            {"xo_release_always_hung_up", &xo, {}, xo_small, line_hang_up(xo, xo_small, true)},
            // The lines over libgpiod's gpioset instead of sysfs.
            {"qe_flash_gpiod", &qe, {}, qe_small, flash, setup::plain, "gpio_form gpiod\n" + flash},
            {"xo_flash_gpiod", &xo, {}, xo_small, flash, setup::plain, "gpio_form gpiod\n" + flash},
            // The README's wait for the bus, as it is to be typed.
            {"qe_bus_wait", &qe, {}, qe_small, documented::bus_wait_script(documented::bus_wait())},
            // i2c-tools drive no lines: the MCUs start in their boot loader.
            {"i2cdetect", nullptr, {"--in-boot-loader"}, {}, detect},
            {"i2cdetect_application", nullptr, {}, {}, detect},
            {"smbus_calls", nullptr, {"--in-boot-loader", "--mcu-version", "7"}, {}, smbus_calls},
            {"i2ctransfer", nullptr, {"--in-boot-loader", "--mcu-version", "7"}, {}, transfers},
            {"i2c_errors", nullptr, {"--fail", "read/0x01:1:EREMOTEIO", "--fail", "raw/0x00:1:EIO"}, {}, errors},
        };
        // The gpio process alone killed, under Debian's dash and busybox ash.
        static std::vector<std::string> names;
        names.reserve(8);
        for (const system_shell *sh : {&dash, &ash}) {
            for (const family *f : scenario::families) {
                const bytes image = f == &qe ? qe_small : xo_small;
                for (const bool every : {false, true}) {
                    names.push_back(std::string(f->name) + (every ? "_release_always_killed_" : "_release_killed_") +
                                    sh->name);
                    const std::string script = release_killed(*f, image, every);
                    list.push_back({names.back().c_str(), f, {}, image, script, setup::plain,
                                    "system_shell " + std::string(sh->name) + "\n" + script, {sh->sim_shell}});
                }
            }
        }
        return list;
    }();
    return all;
}

// A flash cut short on the virtual device, then tried again on the same
// board (the responder runs on): a SIGKILL or a power cut while the image
// goes out. The cut comes once the MCU has taken its first page or block (a
// fixed delay missed it on a loaded armhf guest), waiting 30 s at most.
const std::vector<vm_case> &retry_cases()
{
    static const std::vector<vm_case> all = [] {
        const auto cut_short = [](const std::string &written, const std::string &probe) {
            return command({.out = ">\"$RESULT/first.out\"", .err = "2>&1"}) + " & tool=$!; i=0; while ! grep -q '" +
                   written + "' \"$RESULT/wire\" 2>/dev/null && [ $i -lt 1500 ]; do usleep 20000; i=$((i + 1)); done; " +
                   probe + "wc -l <\"$RESULT/wire\" >\"$RESULT/wire_at_cut\"; lines_now >\"$RESULT/lines_at_cut\"; " +
                   ran();
        };
        const std::string kill = "kill -KILL $tool; wait $tool; echo $? >\"$RESULT/killed\"; usleep 200000; ";
        const std::string cut = "power_cut $tool; echo 137 >\"$RESULT/killed\"; ";
        // After the power cut the MCU runs its application: the register-page
        // boot loader does not answer, and the framed one has no update in progress.
        const std::string qe_probe = qe.with_address("/usr/sbin/i2cget -y 0 {} 0x51 >\"$RESULT/probe\" 2>&1; ");
        const std::string xo_probe = xo.with_address(
            "/usr/sbin/i2ctransfer -y 0 w7@{} 0x12 0x02 0x07 0x01 0x00 0x01 0x07 >\"$RESULT/probe\" 2>&1; ");
        const std::string qe_written = "^" + qe.with_address(qe.unit_taken);
        const std::string xo_written = "^" + xo.with_address(xo.unit_taken);
        return std::vector<vm_case>{
            // Big enough that the cut, once the first page or block is seen,
            // comes seconds before the transfer's end (the full-size flashes
            // are qe_flash and xo_flash).
            {"qe_killed_then_retried", &qe, {}, qe.image(4096, 88), cut_short(qe_written, kill)},
            {"xo_killed_then_retried", &xo, {}, xo.image(8192, 89), cut_short(xo_written, kill)},
            {"qe_power_cut_then_retried", &qe, {}, qe.image(4096, 90), cut_short(qe_written, cut + qe_probe)},
            {"xo_power_cut_then_retried", &xo, {}, xo.image(8192, 91), cut_short(xo_written, cut + xo_probe)},
        };
    }();
    return all;
}

// A command that never ends, and the bound an update agent sets: the tool
// in a process group of its own (as coreutils' timeout runs it), the
// command hanging (it marks that it got there), the group ended by SIGTERM
// once the bound runs out meanwhile, then the run once more on the same
// board. And what each gpio form leaves on a line once the command has
// exited: the chip's levels, and which lines the kernel holds requested,
// and by whom (debugfs), after a line asserted and a reset pulse.
const std::vector<vm_case> &held_cases()
{
    static const std::vector<vm_case> all = [] {
        const auto bounded = [](const std::string &hang) {
            return command({.hook = hang + ":: >\"$RESULT/hung\"; sleep 600", .own_session = true,
                            .out = ">\"$RESULT/first.out\"", .err = "2>&1"}) +
                   " & tool=$!; i=0; while [ ! -e \"$RESULT/hung\" ] && [ $i -lt 1500 ]; do usleep 20000; "
                   "i=$((i + 1)); done; usleep 500000; kill -TERM -- -$tool; wait $tool; echo $? >\"$RESULT/bounded\"; "
                   "wc -l <\"$RESULT/wire\" >\"$RESULT/wire_at_bound\"; lines_now >\"$RESULT/lines_at_bound\"; "
                   "ls -d /var/run/ >\"$RESULT/var_run\"; " +
                   ran();
        };
        const std::string forms_after_exit =
            "mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null; for form in sysfs gpiod; do gpio_form $form; "
            "gpio w mcu-download; gpio w mcu-reset; gpio c mcu-reset; lines_now >\"$RESULT/$form.lines\"; "
            "sed -n '/i2c-forward/,/^$/p' /sys/kernel/debug/gpio >\"$RESULT/$form.requested\"; "
            "gpio c mcu-download; lines_unexported; done";
        return std::vector<vm_case>{
            {"qe_gpio_hung_bounded", &qe, {}, qe.image(150, 93), bounded("gpio:5")},
            {"xo_ubus_hung_bounded", &xo, {}, xo.image(150, 94), bounded("ubus:2")},
            {"gpio_forms_after_exit", &qe, {}, {}, forms_after_exit},
        };
    }();
    return all;
}

} // namespace vm

// SPDX-License-Identifier: MIT
// The real tool (and Debian's i2c-tools) on the virtual device: a real Linux
// kernel's I2C stack, whose i2c-core and i2c-dev decide what an address
// selection, an SMBus call, a NAK or a timeout does, with the MCU played by
// the simulator's own models in the responder, a real shell, syslogd and
// real time. Every scenario boots once with the others; each is then played
// on the LD_PRELOAD board too, and what the MCUs saw, the output, the status,
// the commands, the log records, the lines and the flash must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "documented.h"
#include "expect.h"
#include "family.h"
#include "harness.h"
#include "libc_words.h"
#include "messages.h"

namespace fs = std::filesystem;
namespace lines = scenario::lines;

using scenario::bytes;
using scenario::family;
using scenario::qe;
using scenario::read_file;
using scenario::with;
using scenario::xo;
using messages::say;
namespace qe_reg = scenario::qe_protocol;

namespace {

// How a scenario's script is set up on each side.
enum class setup {
    plain,
    no_bus,      // the virtual device's adapter unloaded; the board's --no-bus
    driver_bound // at24 bound at the framed MCU's address on the virtual device; a refused address on the board
};

struct vm_case {
    const char *name;
    const family *f;                // the board's family; null: a bench bus with both MCUs
    std::vector<std::string> board; // mcusim options both sides share beyond the board's text (models, faults)
    bytes image;                    // as image.bin; empty: none
    std::string script;             // POSIX sh; $MCUFLASH is the tool, output goes to $RESULT
    setup how = setup::plain;
    std::string vm_script = "";     // when the virtual device plays it otherwise (real time)
    std::vector<std::string> sim_only = {}; // the same on the board, by its own means
};

const std::string flash = "\"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
const std::string dry_run = "\"$MCUFLASH\" --test image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
const std::string reader_gone =
    "{ \"$MCUFLASH\" image.bin 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"; } | head -n 1 >\"$RESULT/out\"";
// A hang-up while the transfer runs: a real one after a second on the
// virtual device, after the boot loader's first wait on the board.
const std::string hang_up = "\"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\" & tool=$!; sleep 1.5; "
                            "kill -HUP $tool; wait $tool; echo $? >\"$RESULT/status\"";

// Standard descriptors closed: none of the tool's messages may reach the bus.
const std::string stdout_closed = "\"$MCUFLASH\" image.bin >&- 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
const std::string stderr_closed = "\"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>&-; echo $? >\"$RESULT/status\"";
const std::string all_closed = "\"$MCUFLASH\" image.bin <&- >&- 2>&-; echo $? >\"$RESULT/status\"";
// Two runs at once: the first holds the bus while it waits for its image
// (a pipe nobody writes to yet), the second is refused. The virtual device
// gives the first a second to get there, the board waits until it has seen
// the first's lock (or, for a tool without one, its boot-version read).
const std::string two_runs_tail =
    "\"$MCUFLASH\" image.bin >/dev/null 2>\"$RESULT/err\"; second=$?; "
    "cat image.bin >image.pipe; wait $first; echo \"$second $?\" >\"$RESULT/status\"; "
    "cat \"$RESULT/first.err\" >>\"$RESULT/err\"";
const std::string two_runs_head =
    "mkfifo image.pipe; \"$MCUFLASH\" image.pipe >\"$RESULT/out\" 2>\"$RESULT/first.err\" & first=$!; ";
std::string two_runs()
{
    return two_runs_head + "n=0; until grep -q -e '^flock ' -e '^" + qe.with_address("smbus-read {} 0x51") +
           "' \"$MCUSIM_TRANSCRIPT\" || [ $n = 5000 ]; do n=$((n + 1)); done; " + two_runs_tail;
}
const std::string two_runs_vm = two_runs_head + "sleep 1; " + two_runs_tail;
// The image emptied by the gpio stand-in at its first call: the run sends
// what it read before (the responder judges against image.bin, untouched).
const std::string emptied = "cp image.bin flashed.bin; MCUSIM_STANDIN_RUN='gpio:1:: >flashed.bin' \"$MCUFLASH\" "
                            "flashed.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
// A Ctrl-C at the terminal during the second gpio call: the whole
// foreground group (here the tool's own session) gets SIGINT.
const std::string interrupted = "MCUSIM_STANDIN_RUN='gpio:2:kill -INT 0' setsid \"$MCUFLASH\" image.bin "
                                ">\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
// Killed during its third progress report, then run again on the same MCU.
const std::string killed_then_again =
    "MCUSIM_STANDIN_RUN='ubus:3:kill -KILL 0' setsid \"$MCUFLASH\" image.bin >/dev/null 2>&1; first=$?; "
    "\"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo \"$first $?\" >\"$RESULT/status\"";

// A hang-up to the tool's process group while the shell runs `gpio c
// mcu-download`, the run's last gpio call: the command dies, the tool
// outlives it. Once, or on every run of it from then on.
std::string line_hang_up(const family &f, const bytes &image, bool every)
{
    size_t nth = 0;
    for (const std::string &event : f.run({"image.bin", image}, {}).events)
        nth += event.starts_with("cmd gpio ");
    return "MCUSIM_STANDIN_RUN='gpio:" + std::to_string(nth) + (every ? "+" : "") +
           ":kill -HUP 0' setsid \"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
}

// The gpio process alone killed while it releases mcu-download (the run's
// last gpio call), under a /bin/sh that forks it (dash: the shell exits
// 137 or 129) or execs it (busybox ash): by SIGKILL once, or by a hang-up
// on all three runs of it.
std::string release_killed(const family &f, const bytes &image, bool every)
{
    size_t nth = 0;
    for (const std::string &event : f.run({"image.bin", image}, {}).events)
        nth += event.starts_with("cmd gpio ");
    const std::string calls = every ? std::to_string(nth) + "-" + std::to_string(nth + 2) : std::to_string(nth);
    return "MCUSIM_STANDIN_RUN='gpio:" + calls + (every ? ":kill -HUP $$" : ":kill -KILL $$") +
           "' \"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\"";
}

// The guest's /bin/sh for a scenario, and the simulated board's shell for it.
struct system_shell {
    const char *name;      // as the guest's system_shell helper takes it
    const char *sim_shell; // --shell=PATH
};
const system_shell dash{"dash", "--shell=/bin/dash"};
const system_shell ash{"ash", "--shell=/bin/busybox"};

const std::vector<vm_case> &cases()
{
    static const std::vector<vm_case> all = [] {
        const bytes qe_small = qe.image(150, 81);
        const bytes xo_small = xo.image(150, 82);
        const std::string smbus_calls =
            qe.with_address(say("/usr/sbin/i2cset -y 0 {} 0x00 0x10; /usr/sbin/i2cget -y 0 {} 0x%02x >\"$RESULT/out\"; ",
                                qe_reg::PAGE_CHSM.number)) +
            xo.with_address("/usr/sbin/i2cget -y 0 {} 0x01 w >>\"$RESULT/out\"; ") +
            qe.with_address("/usr/sbin/i2cget -y 0 {} >>\"$RESULT/out\"; echo $? >\"$RESULT/status\"");
        const std::string transfers =
            "/usr/sbin/i2ctransfer -y 0 w1@" + xo.hex() + " 0x01 r2 w1@" + qe.hex() + " 0x51 r1 >\"$RESULT/out\"; " +
            qe.with_address(say("/usr/sbin/i2ctransfer -y 0 w2@{} 0x00 0x99 w1@0x60 0x00 2>\"$RESULT/err\"; "
                                "/usr/sbin/i2cget -y 0 {} 0x%02x >>\"$RESULT/out\"; echo $? >\"$RESULT/status\"",
                                qe_reg::PAGE_CHSM.number));
        const std::string errors =
            xo.with_address("/usr/sbin/i2ctransfer -y 0 w1@{} 0x01 r1 2>\"$RESULT/err\"; "
                            "/usr/sbin/i2cget -y 0 {} 0x01 >\"$RESULT/out\"; "
                            "/usr/sbin/i2ctransfer -y 0 w1@{} 0x00 2>>\"$RESULT/err\"; echo $? >\"$RESULT/status\"");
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
            {"qe_image_missing", &qe, {}, {}, "\"$MCUFLASH\" image.bin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\""},
            {"qe_image_empty", &qe, {}, {}, ": >image.bin; " + flash},
            {"xo_image_piped", &xo, {}, xo_small,
             "cat image.bin | \"$MCUFLASH\" /dev/stdin >\"$RESULT/out\" 2>\"$RESULT/err\"; echo $? >\"$RESULT/status\""},
            {"qe_stdout_closed", &qe, {}, qe_small, stdout_closed},
            {"xo_stdout_closed", &xo, {}, xo_small, stdout_closed},
            {"qe_stderr_closed_nak", &qe, {"--fail", "raw:100:EREMOTEIO"}, qe_small, stderr_closed},
            {"xo_stderr_closed_nak", &xo, {"--fail", "data:2:EREMOTEIO"}, xo_small, stderr_closed},
            {"qe_all_closed", &qe, {}, qe_small, all_closed},
            {"xo_all_closed", &xo, {}, xo_small, all_closed},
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
            {"i2cdetect", nullptr, {"--in-boot-loader"}, {}, "/usr/sbin/i2cdetect -y 0 >\"$RESULT/out\"; echo $? >\"$RESULT/status\""},
            {"i2cdetect_application", nullptr, {}, {}, "/usr/sbin/i2cdetect -y 0 >\"$RESULT/out\"; echo $? >\"$RESULT/status\""},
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

// The options of a scenario's board: its text, and the rest.
std::vector<std::string> board_options(const vm_case &c)
{
    return c.f ? with(c.f->board(), c.board) : c.board;
}

// The report's line for the family's MCU.
std::string flash_of(const std::vector<std::string> &report, const family &f)
{
    for (const std::string &line : report)
        if (line.starts_with("flash " + f.hex() + " "))
            return line;
    return "";
}

// A flash cut short on the virtual device, then tried again on the same
// board (the responder runs on): a SIGKILL or a power cut while the image
// goes out. Real time decides where it strikes, so these are held to their
// outcome, not to the simulated board's runs.
// The cut comes once the MCU has taken its first page or block (a fixed
// delay missed it on a loaded armhf guest), waiting 30 s at most.
const std::string cut_short(const std::string &written, const std::string &probe)
{
    return "\"$MCUFLASH\" image.bin >\"$RESULT/first.out\" 2>&1 & tool=$!; i=0; while ! grep -q '" + written +
           "' \"$RESULT/wire\" 2>/dev/null && [ $i -lt 1500 ]; do usleep 20000; i=$((i + 1)); done; " + probe +
           "wc -l <\"$RESULT/wire\" >\"$RESULT/wire_at_cut\"; lines_now >\"$RESULT/lines_at_cut\"; " + flash;
}

const std::vector<vm_case> &retry_cases()
{
    static const std::vector<vm_case> all = [] {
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
// board. Real time: held to their outcome.
std::string bounded(const std::string &hang)
{
    return "MCUSIM_STANDIN_RUN='" + hang + ":: >\"$RESULT/hung\"; sleep 600' setsid \"$MCUFLASH\" image.bin "
           ">\"$RESULT/first.out\" 2>&1 & tool=$!; i=0; while [ ! -e \"$RESULT/hung\" ] && [ $i -lt 1500 ]; do "
           "usleep 20000; i=$((i + 1)); done; usleep 500000; kill -TERM -- -$tool; wait $tool; "
           "echo $? >\"$RESULT/bounded\"; wc -l <\"$RESULT/wire\" >\"$RESULT/wire_at_bound\"; "
           "lines_now >\"$RESULT/lines_at_bound\"; ls -d /var/run/ >\"$RESULT/var_run\"; " + flash;
}

// What each gpio form leaves on a line once the command has exited: the
// chip's levels, and which lines the kernel holds requested, and by whom
// (debugfs), after a line asserted and a reset pulse.
const std::string forms_after_exit =
    "mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null; for form in sysfs gpiod; do gpio_form $form; "
    "gpio w mcu-download; gpio w mcu-reset; gpio c mcu-reset; lines_now >\"$RESULT/$form.lines\"; "
    "sed -n '/i2c-forward/,/^$/p' /sys/kernel/debug/gpio >\"$RESULT/$form.requested\"; "
    "gpio c mcu-download; lines_unexported; done";

const std::vector<vm_case> &held_cases()
{
    static const std::vector<vm_case> all = {
        {"qe_gpio_hung_bounded", &qe, {}, qe.image(150, 93), bounded("gpio:5")},
        {"xo_ubus_hung_bounded", &xo, {}, xo.image(150, 94), bounded("ubus:2")},
        {"gpio_forms_after_exit", &qe, {}, {}, forms_after_exit},
    };
    return all;
}

void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The stdout of a shell command.
std::string output_of(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    pclose(pipe);
    return out;
}

// The guest's architecture and the binaries it runs: the build's, unless the
// environment names others (an armhf cross build: VM_ARCH, VM_TOOL, VM_RESPONDER).
std::string from_environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}
const std::string vm_arch = from_environment("VM_ARCH", "amd64");

// --- a tool of another C library -----------------------------------------
// VM_TOOL_PROBE: what the probe built with the tool's toolchain printed
// (build-libc/probes/NAME.txt); VM_BOARD_PROBE: the same for the board
// side's glibc build. Unset: the tool is a glibc build like the board's.
// Such a run works in a folder named after the probe's file, so that runs of
// several C libraries keep apart.
const std::string tool_probe_file = from_environment("VM_TOOL_PROBE", "");
const fs::path work_dir =
    fs::path(VM_WORK_DIR) / (tool_probe_file.empty() ? vm_arch : fs::path(tool_probe_file).stem().string());

libc_words::probe probe_from(const char *variable)
{
    const std::string file = from_environment(variable, "");
    if (file.empty())
        throw std::runtime_error(std::string("VM_TOOL_PROBE needs ") + variable + " beside it");
    const std::string output = read_file(file);
    if (output.empty())
        throw std::runtime_error(std::string(variable) + ": no probe output in " + file);
    return libc_words::parse_probe(output);
}
const libc_words::probe &tool_libc()
{
    static const libc_words::probe p = tool_probe_file.empty() ? libc_words::glibc_by_name() : probe_from("VM_TOOL_PROBE");
    return p;
}
const libc_words::probe &board_libc()
{
    static const libc_words::probe p =
        tool_probe_file.empty() ? libc_words::glibc_by_name() : probe_from("VM_BOARD_PROBE");
    return p;
}

// What the board side's glibc build wrote to stderr and the log, in the
// words of the tool's C library.
libc_words::words in_tool_words(const std::string &err, const std::vector<std::string> &log = {})
{
    return libc_words::expected_for({err, log}, board_libc(), tool_libc());
}

// VM_SCENARIOS: the names of the scenarios the guest plays (blank or comma
// separated); unset, all of them. The tests of the others fail: name them
// out with --gtest_filter.
std::vector<std::string> scenarios_wanted()
{
    std::string list = from_environment("VM_SCENARIOS", "");
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}
bool played(const std::string &name)
{
    static const std::vector<std::string> wanted = scenarios_wanted();
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

// The MCUs' settings for the responder: the launcher's own translation.
std::vector<std::string> mcu_settings(const vm_case &c, const fs::path &image)
{
    std::string command = std::string(MCUSIM_BIN) + " --print-mcu-settings";
    for (const std::string &option : board_options(c))
        command += " " + quoted(option);
    if (!c.image.empty())
        command += " --image " + quoted(image.string());
    command += " -- true";
    return scenario::split_lines(output_of(command));
}

std::string without_elapsed(std::string out, long *seconds);

// What the scenario costs an armhf guest, the slower one, in seconds: the
// flash's waits as the model has them and its commands (each a shell and a
// script under TCG: some 25 ms on armhf, less on amd64), a second of its
// own, and two more for a flash cut short before its retry.
long cost_guess(const vm_case &c)
{
    long seconds = 0, commands = 0, cut_short = std::string(c.name).ends_with("_retried") ? 2 : 0;
    if (c.f && !c.image.empty()) {
        scenario::board_setup board;
        board.test_mode = c.script == dry_run;
        const scenario::expected run = c.f->run({"image.bin", c.image}, board);
        without_elapsed(run.out, &seconds);
        commands = std::count_if(run.events.begin(), run.events.end(),
                                 [](const std::string &event) { return event.starts_with("cmd "); });
    }
    return 1 + cut_short + std::max(seconds, 0L) + commands * 25 / 1000;
}

// The scenarios whose commands' signal masks are held to their defaults
// (add_signal_checks): their guest records the masks of each call.
const std::vector<std::string> audience_gone = {"qe_reader_gone", "xo_reader_gone", "qe_hang_up", "xo_hang_up"};

// scenarios/NAME/run.sh for the virtual device.
void write_vm_scenario(const vm_case &c, const fs::path &dir)
{
    fs::create_directories(dir);
    std::string run = "# generated by tests/vm\nMCUFLASH=/usr/sbin/mcuflash\n";
    if (!c.image.empty())
        write_file(dir / "image.bin", std::string(c.image.begin(), c.image.end()));
    if (c.f) {
        write_file(dir / "build_info", c.f->board()[1]);
        run += "cp build_info /etc/halvern_build_info\n";
    }
    if (std::find(audience_gone.begin(), audience_gone.end(), c.name) != audience_gone.end())
        run += "signals_recorded\n";
    // mcu-download held from the start: the chip's line, before the responder comes.
    if (std::find(c.board.begin(), c.board.end(), "--in-boot-loader") != c.board.end())
        run += "line_drive mcu-download high\n";
    if (c.how == setup::driver_bound) // the driver's own probe is not the tool's: before the log starts
        run += "responder_start MCUSIM_WIRE= MCUSIM_RESPONDER_REPORT=\nmodprobe at24\n" +
               xo.with_address("echo 24c02 {} >/sys/bus/i2c/devices/i2c-0/new_device\n") + "responder_stop\n";
    if (c.how == setup::no_bus) {
        run += "bus_unload\n";
    } else {
        run += "responder_start MCUSIM_RESPONDER_IMAGE=image.bin";
        for (const std::string &setting : mcu_settings(c, dir / "image.bin"))
            run += " " + quoted(setting);
        run += "\n";
    }
    run += (c.vm_script.empty() ? c.script : c.vm_script) + "\nresponder_stop\n";
    write_file(dir / "run.sh", run);
}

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
    const fs::path dir = work_dir / "guests" / s.name;
    fs::remove_all(dir);
    fs::create_directories(work_dir / "scenarios");
    fs::create_directories(work_dir / "results");
    for (const scenario_ref &w : wanted) {
        write_vm_scenario(*w.c, dir / "scenarios" / w.c->name);
        for (const char *kind : {"scenarios", "results"}) {
            fs::remove_all(work_dir / kind / w.c->name);
            fs::create_directory_symlink(fs::path("..") / "guests" / s.name / kind / w.c->name,
                                         work_dir / kind / w.c->name);
        }
    }
    const std::string command = "VM_TOOL=" + quoted(from_environment("VM_TOOL", MCUFLASH_BIN)) +
                                " VM_RESPONDER=" + quoted(from_environment("VM_RESPONDER", VM_RESPONDER_BIN)) +
                                " " + VM_SCRIPT + " --arch " + vm_arch + " run " +
                                quoted((dir / "scenarios").string()) + " " + quoted((dir / "results").string()) +
                                " >" + quoted((dir / "vm.log").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    *why = "scripts/vm.sh failed (status " + std::to_string(status) + "):\n" + read_file(dir / "vm.log");
    return false;
}


// What one side saw of a scenario, in common terms.
struct side {
    std::string out, err, status;
    std::vector<std::string> wire;
    std::vector<std::string> commands; // each call as "NAME [ARG]..."
    std::vector<std::string> log;      // "daemon.notice TEXT"
    std::string lines;
    std::vector<std::string> flash;
};

// The run's elapsed seconds as N: real time differs from virtual time.
std::string without_elapsed(std::string out, long *seconds)
{
    const std::string line = scenario::replaced(messages::FLASH_COMPLETE, "\n", "");
    static const std::regex took(scenario::replaced(line, "%lld", "(-?[0-9]+)"));
    std::smatch m;
    if (std::regex_search(out, m, took)) {
        *seconds = std::stol(m[1]);
        out = std::regex_replace(out, took, scenario::replaced(line, "%lld", "N"));
    }
    return out;
}

side vm_side(const vm_case &c)
{
    const fs::path r = work_dir / "results" / c.name;
    side s{read_file(r / "out"), read_file(r / "err"), read_file(r / "status"), {}, {}, {}, {}, {}};
    for (std::string &line : scenario::split_lines(read_file(r / "wire")))
        s.wire.push_back(line);
    s.commands = scenario::split_lines(read_file(r / "commands"));
    // busybox syslogd: "Dec 24 03:04:05 (none) daemon.notice mcuflash: TEXT",
    // the record as the C library tagged it
    static const std::regex record(R"(^\S+\s+\d+\s+[\d:]+\s+\S+\s+(\S+) (.*)$)");
    for (const std::string &line : scenario::split_lines(read_file(r / "syslog"))) {
        std::smatch m;
        if (std::regex_match(line, m, record))
            s.log.push_back(m[1].str() + " " + m[2].str());
    }
    s.lines = scenario::split_lines(read_file(r / "lines")).at(0);
    s.flash = scenario::split_lines(read_file(r / "report"));
    return s;
}

side sim_side(const vm_case &c)
{
    scenario::workdir dir;
    const fs::path here = dir.path();
    if (!c.image.empty())
        dir.file("image.bin", c.image);
    std::vector<std::string> options = with(board_options(c), c.sim_only);
    options.insert(options.end(), {"--shell", "--wire", (here / "wire").string()});
    if (!c.image.empty())
        options.insert(options.end(), {"--image", (here / "image.bin").string()});
    const std::string script = "cd " + quoted(here.string()) + " && RESULT=" + quoted(here.string()) +
                               " && MCUFLASH=" + quoted(scenario::mcuflash_path()) + " && " + c.script;
    const scenario::run_result r = scenario::run_program(options, {"/bin/sh", "-c", script});
    side s{read_file(here / "out"), read_file(here / "err"), read_file(here / "status"),
           scenario::split_lines(read_file(here / "wire")), {}, {}, r.lines(), {}};
    for (const std::string &line : r.events({"exec"}))
        s.commands.push_back(line.substr(5));
    for (const std::string &line : r.events({"syslog"}))
        if (line.starts_with("syslog 29 "))
            s.log.push_back("daemon.notice " + line.substr(10));
    for (const std::string &line : scenario::split_lines(r.report))
        if (line.starts_with("flash "))
            s.flash.push_back(line);
    return s;
}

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

// --- what a scenario proves beyond the comparison, by its name --------------
using check = std::function<void(const vm_case &)>;
using check_table = std::multimap<std::string, check>;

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
            const std::string signals = read_file(work_dir / "results" / name / "signals");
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
            const fs::path r = work_dir / "results" / c.name;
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
            const fs::path r = work_dir / "results" / name;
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
        const fs::path r = work_dir / "results" / "gpio_forms_after_exit";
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

int main(int argc, char **argv)
{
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

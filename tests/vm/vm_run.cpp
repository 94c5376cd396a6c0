// SPDX-License-Identifier: MIT
// What a run of vm_tests plays with, and each side's view of a scenario.
#include "vm_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "expect.h"
#include "harness.h"
#include "messages.h"

namespace fs = std::filesystem;

namespace vm {

namespace {

// The stdout of a shell command.
std::string output_of(const std::string &command)
{
    // Collects raw bytes by their count, so NULs survive. A pipe that can't be opened gives an
    // empty string, the same as a command that prints nothing.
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

const std::string &tool_probe_file()
{
    static const std::string file = from_environment("VM_TOOL_PROBE", "");
    return file;
}

// Throws both for an unset variable and for a file with nothing in it. The callers run it while
// initialising a function-local static, so a throw leaves that static unset and the next call
// tries again.
libc_words::probe probe_from(const char *variable)
{
    const std::string file = from_environment(variable, "");
    if (file.empty())
        throw std::runtime_error(std::string("VM_TOOL_PROBE needs ") + variable + " beside it");
    const std::string output = scenario::read_file(file);
    if (output.empty())
        throw std::runtime_error(std::string(variable) + ": no probe output in " + file);
    return libc_words::parse_probe(output);
}

// The MCUs' settings for the responder: the launcher's own translation.
std::vector<std::string> mcu_settings(const vm_case &c, const fs::path &image)
{
    // For one option --x the shell sees: MCUSIM_BIN --print-mcu-settings '--x' --image
    // 'DIR/image.bin' -- true. Each line printed becomes one setting.
    std::string command = std::string(MCUSIM_BIN) + " --print-mcu-settings";
    for (const std::string &option : board_options(c))
        command += " " + quoted(option);
    if (!c.image.empty())
        command += " --image " + quoted(image.string());
    command += " -- true";
    return scenario::split_lines(output_of(command));
}

} // namespace

std::string from_environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

const std::string &arch()
{
    static const std::string name = from_environment("VM_ARCH", "amd64");
    return name;
}

// Runs of several C libraries keep apart.
const fs::path &work_dir()
{
    // Fixed at the first call. With a probe file a/NAME.txt the folder is VM_WORK_DIR/NAME: only
    // the stem counts and arch() plays no part, so probes that share a stem share a folder.
    static const fs::path dir =
        fs::path(VM_WORK_DIR) / (tool_probe_file().empty() ? arch() : fs::path(tool_probe_file()).stem().string());
    return dir;
}

// The test calls this and board_libc() before it boots a guest, so a missing or empty probe file
// fails there and not after the run.
const libc_words::probe &tool_libc()
{
    static const libc_words::probe p =
        tool_probe_file().empty() ? libc_words::glibc_by_name() : probe_from("VM_TOOL_PROBE");
    return p;
}

// The switch is the tool's probe, not the board's: VM_BOARD_PROBE alone is ignored, and once
// VM_TOOL_PROBE is set it is required.
const libc_words::probe &board_libc()
{
    static const libc_words::probe p =
        tool_probe_file().empty() ? libc_words::glibc_by_name() : probe_from("VM_BOARD_PROBE");
    return p;
}

libc_words::words in_tool_words(const std::string &err, const std::vector<std::string> &log)
{
    return libc_words::expected_for({err, log}, board_libc(), tool_libc());
}

std::vector<std::string> scenarios_wanted()
{
    std::string list = from_environment("VM_SCENARIOS", "");
    // Commas become blanks and the stream splits on runs of blanks, so "a,,b c" gives a, b and c,
    // with no empty names.
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The list is read once, at the first call; an empty one means every scenario is played.
bool played(const std::string &name)
{
    static const std::vector<std::string> wanted = scenarios_wanted();
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

std::vector<std::string> board_options(const vm_case &c)
{
    return c.f ? scenario::with(c.f->board(), c.board) : c.board;
}

std::string flash_of(const std::vector<std::string> &report, const scenario::family &f)
{
    // The blank after the address keeps it from matching a longer one that begins with the same
    // digits. The first match wins, and no match gives an empty string.
    for (const std::string &line : report)
        if (line.starts_with("flash " + f.hex() + " "))
            return line;
    return "";
}

// *seconds is written only when the message is found, so the caller must initialise it.
std::string without_elapsed(std::string out, long *seconds)
{
    // The pattern is the tool's own message with its number made a group, so it follows any
    // rewording. Its newline is left out, so the one in the output stays.
    const std::string line = scenario::replaced(messages::FLASH_COMPLETE, "\n", "");
    static const std::regex took(scenario::replaced(line, "%lld", "(-?[0-9]+)"));
    std::smatch m;
    // m points into out, so the number has to be taken before out is assigned anew.
    if (std::regex_search(out, m, took)) {
        *seconds = std::stol(m[1]);
        out = std::regex_replace(out, took, scenario::replaced(line, "%lld", "N"));
    }
    return out;
}

// The flash's waits as the model has them and its commands (each a shell
// and a script under TCG: some 25 ms on armhf, the slower guest, less on
// amd64; 60 ms where the call records its signal masks), a second of its
// own, and two more for a flash cut short before its retry.
long cost_guess(const vm_case &c)
{
    // Example: 100 commands and 3 modelled seconds cost 1 + 3 + 100 * 25 / 1000 = 6, or 10 where
    // the masks are recorded. The division drops fractions, so 39 commands at 25 ms add nothing.
    // shares() packs the guests by this figure.
    long seconds = 0, commands = 0, cut_short = std::string(c.name).ends_with("_retried") ? 2 : 0;
    if (c.f && !c.image.empty()) {
        scenario::board_setup board;
        // The whole script is compared, so a dry run with anything added to it is modelled as a
        // real flash.
        board.test_mode = c.script == ran({.dry_run = true});
        const scenario::expected run = c.f->run({"image.bin", c.image}, board);
        // Called for the seconds alone; the rewritten text is dropped.
        without_elapsed(run.out, &seconds);
        commands = std::count_if(run.events.begin(), run.events.end(),
                                 [](const std::string &event) { return event.starts_with("cmd "); });
    }
    const bool masks = std::find(audience_gone.begin(), audience_gone.end(), c.name) != audience_gone.end();
    // The pattern in without_elapsed() admits a minus sign, so a negative time is held at zero
    // here.
    return 1 + cut_short + std::max(seconds, 0L) + commands * (masks ? 60 : 25) / 1000;
}

std::string quoted(const std::string &text)
{
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The script is put together in the order the guest runs it: board files, signal recording, lines,
// driver, responder, then the scenario. The image is written first, as mcu_settings() hands its
// path to the launcher.
void write_vm_scenario(const vm_case &c, const fs::path &dir)
{
    fs::create_directories(dir);
    std::string run = "# generated by tests/vm\nMCUFLASH=/usr/sbin/mcuflash\n";
    if (!c.image.empty())
        write_file(dir / "image.bin", std::string(c.image.begin(), c.image.end()));
    if (c.f) {
        // Relies on the family's board() keeping the build info's text as its second element.
        write_file(dir / "build_info", c.f->board()[1]);
        run += "cp build_info /etc/halvern_build_info\n";
    }
    if (std::find(audience_gone.begin(), audience_gone.end(), c.name) != audience_gone.end())
        run += "signals_recorded\n";
    // mcu-download held from the start: the chip's line, before the responder comes.
    if (std::find(c.board.begin(), c.board.end(), "--in-boot-loader") != c.board.end())
        run += "line_drive mcu-download high\n";
    // The driver needs a responder while it binds, since fwd_xfer() fails with -ENXIO without one.
    // That responder must be gone before the next starts: fwd_open() admits one at a time and
    // answers -EBUSY to a second.
    if (c.how == setup::driver_bound) // the driver's own probe is not the tool's: before the log starts
        run += "responder_start MCUSIM_WIRE= MCUSIM_RESPONDER_REPORT=\nmodprobe at24\n" +
               scenario::xo.with_address("echo 24c02 {} >/sys/bus/i2c/devices/i2c-0/new_device\n") +
               "responder_stop\n";
    if (c.how == setup::no_bus) {
        run += "bus_unload\n";
    } else {
        run += "responder_start MCUSIM_RESPONDER_IMAGE=image.bin";
        for (const std::string &setting : mcu_settings(c, dir / "image.bin"))
            run += " " + quoted(setting);
        run += "\n";
    }
    // vm_script, when set, replaces the script for the guest alone; sim_side() still plays
    // c.script.
    run += (c.vm_script.empty() ? c.script : c.vm_script) + "\nresponder_stop\n";
    write_file(dir / "run.sh", run);
}

side vm_side(const vm_case &c)
{
    using scenario::read_file;
    const fs::path r = work_dir() / "results" / c.name;
    // Filled by position, in the order of side's fields; the empty braces are the ones set below.
    side s{read_file(r / "out"), read_file(r / "err"), read_file(r / "status"), {}, {}, {}, {}, {}};
    for (std::string &line : scenario::split_lines(read_file(r / "wire")))
        s.wire.push_back(line);
    s.commands = scenario::split_lines(read_file(r / "commands"));
    // busybox syslogd: "Dec 24 03:04:05 (none) daemon.notice mcuflash: TEXT",
    // the record as the C library tagged it
    static const std::regex record(R"(^\S+\s+\d+\s+[\d:]+\s+\S+\s+(\S+) (.*)$)");
    // The example line above yields "daemon.notice mcuflash: TEXT". Lines of another shape are
    // skipped, while records of any priority are kept.
    for (const std::string &line : scenario::split_lines(read_file(r / "syslog"))) {
        std::smatch m;
        if (std::regex_match(line, m, record))
            s.log.push_back(m[1].str() + " " + m[2].str());
    }
    s.lines = scenario::split_lines(read_file(r / "lines")).at(0);
    // The report is kept whole here, whereas sim_side() picks out its flash lines.
    s.flash = scenario::split_lines(read_file(r / "report"));
    return s;
}

side sim_side(const vm_case &c)
{
    using scenario::read_file;
    scenario::workdir dir;
    const fs::path here = dir.path();
    if (!c.image.empty())
        dir.file("image.bin", c.image);
    std::vector<std::string> options = scenario::with(board_options(c), c.sim_only);
    options.insert(options.end(), {"--shell", "--wire", (here / "wire").string()});
    if (!c.image.empty())
        options.insert(options.end(), {"--image", (here / "image.bin").string()});
    // The same script text runs on both sides because MCUFLASH names the tool: the build's path
    // here, /usr/sbin/mcuflash in the guest's run.sh.
    const std::string script = "cd " + quoted(here.string()) + " && RESULT=" + quoted(here.string()) +
                               " && MCUFLASH=" + quoted(scenario::mcuflash_path()) + " && " + c.script;
    const scenario::run_result r = scenario::run_program(options, {"/bin/sh", "-c", script});
    side s{read_file(here / "out"), read_file(here / "err"), read_file(here / "status"),
           scenario::split_lines(read_file(here / "wire")), {}, {}, r.lines(), {}};
    // Five characters drop the leading "exec ", leaving the form the guest's list has.
    for (const std::string &line : r.events({"exec"}))
        s.commands.push_back(line.substr(5));
    // 29 is syslog's daemon facility (3 * 8) plus notice (5), which the guest's syslogd spells
    // daemon.notice. Ten characters drop "syslog 29 "; records of other priorities are left out.
    for (const std::string &line : r.events({"syslog"}))
        if (line.starts_with("syslog 29 "))
            s.log.push_back("daemon.notice " + line.substr(10));
    for (const std::string &line : scenario::split_lines(r.report))
        if (line.starts_with("flash "))
            s.flash.push_back(line);
    return s;
}

} // namespace vm

// SPDX-License-Identifier: MIT
// Command line of the launcher. Everything is checked here, so the preload
// library only ever sees well-formed settings.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "board/faults.h"
#include "board/input_file.h"
#include "board/settings.h"
#include "shared/sim_names.h"

namespace fs = std::filesystem;

namespace {

std::string fault_kinds()
{
    std::string kinds;
    for (const char *k : mcusim::BUS_FAULT_KINDS)
        kinds += std::string(kinds.empty() ? "" : " ") + k;
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->fault_kind_count; ++i)
            kinds += std::string(" ") + m->fault_kinds[i];
    return kinds;
}

std::string model_addresses()
{
    std::string list;
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        list += (list.empty() ? "" : ", ") + std::string(address);
    }
    return list;
}

std::string standin_names()
{
    std::string list;
    for (const char *name : mcusim::STANDIN_NAMES)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

} // namespace

std::string mcusim_usage()
{
    // {option, help}; a row without help starts a section.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Board:", ""},
        {"--board TEXT", "build-information file holding TEXT (no newline added)"},
        {"--build-info FILE", "build-information file holding FILE's bytes"},
        {"--no-bus", "there is no /dev/i2c-0"},
        {"--absent ADDR", "no MCU answers at ADDR (" + model_addresses() + ")"},
        {"--in-boot-loader", "the board starts with mcu-download held and the MCUs in their"},
        {"", "boot loader (for clients that drive no lines)"},
        {"--state FILE", "the board kept in FILE across runs: loaded if it exists,"},
        {"", "written back however the program ends"},
    };
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            rows.emplace_back(std::string(m->options[i].name) + " " + m->options[i].arg, m->options[i].help);
    const std::vector<std::pair<std::string, std::string>> generic = {
        {"Faults:", ""},
        {"--fail KIND[/SEL]:N[:ERRNO]", "Nth (or * every) operation of KIND fails (default EIO);"},
        {"", "KIND: " + fault_kinds()},
        {"--slow KIND[/SEL]:N", "the Nth operation of KIND is answered too late (ETIMEDOUT)"},
        {"--swap N:PATH[:NEW]", "after the Nth wait PATH is replaced by NEW, or removed"},
        {"--signal SIG@N", "after the Nth wait the program gets SIG (e.g. HUP@3); also"},
        {"", "SIG@transfer:N (before the Nth bus transfer), SIG@line:N (after"},
        {"", "the Nth control-line command)"},
        {"--power-cut N", "the power goes at the Nth bus transfer (or wait:N, line:N):"},
        {"", "the program is killed, the lines drop, the MCUs lose all but flash"},
        {"Time:", ""},
        {"--clock-start SECS", "virtual calendar start (default 1767225600)"},
        {"--clock-back S@N", "after the Nth wait the calendar goes back S seconds"},
        {"--real-time", "real waits and clocks"},
        {"Commands:", ""},
        {"--shell", "run commands through /bin/sh with the stand-ins"},
        {"--shell-echo", "stand-ins also print their call (implies --shell)"},
        {"--shell-missing NAME", "no stand-in NAME: " + standin_names() + " (implies --shell)"},
        {"Foreign programs:", ""},
        {"--runner 'CMD...'", "run PROGRAM as CMD... -E LD_PRELOAD=LIB PROGRAM ARGS (a qemu-user"},
        {"", "command line); LD_PRELOAD stays out of CMD's own environment"},
        {"--preload LIB", "the simulator library (a libmcusim.so) built for PROGRAM's"},
        {"", "architecture (default: the one beside mcusim)"},
        {"Output:", ""},
        {"--transcript FILE", "write the transcript to FILE"},
        {"--wire FILE", "write the bus transfers as the MCUs saw them to FILE"},
        {"--report FILE", "write the report to FILE instead of standard error"},
        {"--vcd FILE", "write the bus and the control lines as a logic trace (VCD) to"},
        {"", "FILE, and its PulseView session beside it (.vcd: .pvs)"},
        {"--timeline FILE", "draw the flash as an SVG timeline in FILE"},
        {"--compare CAPTURE", "hold the run's bus against CAPTURE (a VCD, a sigrok .sr"},
        {"", "session or a kernel i2c trace); status 1 at the first difference"},
        {"--image FILE", "image to compare the flash with (default: last argument)"},
        {"--timeout SECS", "kill the program after SECS real seconds (default 120, 0: never)"},
        {"--print-mcu-settings", "print the MCUs' settings (NAME=VALUE) for the virtual"},
        {"", "device's responder, and run nothing"},
        {"-h, --help", "this text"},
        {"--version", "the simulator's version"},
    };
    rows.insert(rows.end(), generic.begin(), generic.end());

    std::string text = "Usage: mcusim [options] -- PROGRAM [ARGS...]\n"
                       "Runs PROGRAM against the simulated board and reports what its MCUs hold.\n"
                       "\n";
    for (const auto &[option, help] : rows) {
        if (help.empty()) {
            text += option + "\n";
            continue;
        }
        std::string line = "  " + option;
        line += line.size() < 24 ? std::string(24 - line.size(), ' ') : "\n" + std::string(24, ' ');
        text += line + help + "\n";
    }
    return text;
}

namespace {

bool parse_integer(const std::string &text, long long &out)
{
    if (text.empty() || text.size() > 30)
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end)
        return false;
    out = v;
    return true;
}

long long integer_in(const std::string &option, const std::string &text, long long low, long long high)
{
    long long v;
    if (!parse_integer(text, v) || v < low || v > high)
        throw usage_error(option + ": '" + text + "' is not a number from " + std::to_string(low) +
                          " to " + std::to_string(high));
    return v;
}

std::string parse_fault(const std::string &option, const std::string &item)
{
    mcusim::fault_rule rule;
    char why[160];
    if (!mcusim::fault_rule_parse(item.data(), item.size(), rule, why, sizeof why))
        throw usage_error(option + ": " + why);
    char text[64];
    mcusim::fault_rule_format(rule, text, sizeof text);
    return text;
}

// The model option of this name, if any.
const mcusim::model_option *model_option_named(const std::string &name)
{
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            if (name == m->options[i].name)
                return &m->options[i];
    return nullptr;
}

// N, wait:N, transfer:N or line:N, as the library reads it.
std::string parse_point(const std::string &option, const std::string &text, mcusim::point_kind plain)
{
    mcusim::run_point point;
    if (text.size() > 40 || !mcusim::parse_point(text.data(), text.data() + text.size(), plain, point) ||
        point.n > (1ull << 40))
        throw usage_error(option + ": '" + text + "' is not N, wait:N, transfer:N or line:N (N from 1)");
    char out[64];
    mcusim::format_point(point, out, sizeof out);
    return out;
}

// More than the whole /etc of a device like this one: what a test of the
// tool's own window (1,023 bytes) could ask for, and little enough to hold.
constexpr size_t BUILD_INFO_LIMIT = 16u << 20;

// At most `limit` bytes of the file, refused when it has more (or cut
// there); the buffer is only as large as the file.
std::string read_file(const std::string &option, const std::string &path, size_t limit, bool larger_refused)
{
    struct stat st {};
    const size_t size = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    std::string bytes(std::min(size, limit) + 1, '\0');
    mcusim::input_file file;
    char why[160];
    if (!mcusim::read_input_file(path.c_str(), reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), file, why,
                                 sizeof why))
        throw usage_error(option + ": cannot read '" + path + "': " + why);
    if (larger_refused && file.held > limit)
        throw usage_error(option + ": '" + path + "' is larger than " + std::to_string(limit) + " bytes");
    bytes.resize(std::min(file.held, limit));
    return bytes;
}

} // namespace

mcusim_options parse_options(int argc, char **argv)
{
    mcusim_options o;
    bool has_board = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h") {
            o.help = true;
            return o;
        }
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-')
            throw usage_error("unknown option '" + arg + "'");
        if (arg.rfind("--", 0) != 0)
            break; // PROGRAM without the separator
        std::string name = arg, value;
        bool inline_value = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        auto flag = [&] {
            if (inline_value)
                throw usage_error(name + " takes no value");
        };
        auto take = [&]() -> std::string {
            if (inline_value)
                return value;
            if (i + 1 >= argc)
                throw usage_error(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help") {
            flag();
            o.help = true;
            return o;
        } else if (name == "--version") {
            // Alone: a script from before --mcu-version must not pass as a run.
            if (inline_value || argc != 2)
                throw usage_error("--version stands alone; the 0x50 version register's readings are --mcu-version LIST");
            o.version = true;
            return o;
        } else if (name == "--board" || name == "--build-info") {
            if (has_board)
                throw usage_error("--board and --build-info name the build-information file once");
            has_board = true;
            std::string v = take();
            o.build_info = name == "--board" ? v : read_file(name, v, BUILD_INFO_LIMIT, true);
        } else if (name == "--no-bus") {
            flag();
            o.no_bus = true;
        } else if (name == "--in-boot-loader") {
            flag();
            o.in_boot_loader = true;
        } else if (name == "--absent") {
            long long a = integer_in(name, take(), 0, 0x7F);
            if (!mcusim::model_at(static_cast<unsigned>(a)))
                throw usage_error("--absent: the board's MCUs are " + model_addresses());
            o.absent.push_back(static_cast<unsigned>(a));
        } else if (name == "--fail") {
            o.faults.push_back(parse_fault(name, take()));
        } else if (name == "--clock-start") {
            o.clock_start = integer_in(name, take(), -(1ll << 40), 1ll << 40);
        } else if (name == "--slow") {
            // The errno field is the simulator's own here.
            std::string v = take();
            if (std::count(v.begin(), v.end(), ':') != 1)
                throw usage_error("--slow: '" + v + "' is not KIND[/SEL]:N");
            o.faults.push_back(parse_fault(name, v + ":" + mcusim::FAULT_LATE));
        } else if (name == "--signal") {
            std::string v = take();
            auto at = v.find('@');
            int sig = 0;
            if (at != std::string::npos)
                for (int s = 1; s < 65 && !sig; ++s)
                    if (const char *abbrev = sigabbrev_np(s); abbrev && (v.substr(0, at) == abbrev || v.substr(0, at) == std::string("SIG") + abbrev))
                        sig = s;
            if (!sig)
                throw usage_error("--signal: '" + v + "' is not SIG@N, e.g. HUP@3");
            const std::string point = parse_point(name, v.substr(at + 1), mcusim::POINT_WAIT);
            if (o.signals.size() == mcusim::MAX_SIGNALS)
                throw usage_error("--signal: at most " + std::to_string(mcusim::MAX_SIGNALS));
            o.signals.push_back(std::to_string(sig) + "@" + point);
        } else if (name == "--power-cut") {
            o.power_cut = parse_point(name, take(), mcusim::POINT_TRANSFER);
        } else if (name == "--state") {
            o.state = take();
            if (o.state.empty())
                throw usage_error("--state needs a file name");
        } else if (name == "--swap") {
            std::string v = take();
            auto colon = v.find(':');
            if (colon == std::string::npos)
                throw usage_error("--swap: '" + v + "' is not N:PATH[:NEW]");
            long long n = integer_in(name + " wait", v.substr(0, colon), 1, 1ll << 40);
            std::string rest = v.substr(colon + 1), with;
            if (auto second = rest.find(':'); second != std::string::npos) {
                with = rest.substr(second + 1);
                rest.resize(second);
            }
            if (rest.empty() || with.find(':') != std::string::npos)
                throw usage_error("--swap: '" + v + "' is not N:PATH[:NEW] (paths without ':')");
            if (o.swaps.size() == mcusim::MAX_SWAPS)
                throw usage_error("--swap: at most " + std::to_string(mcusim::MAX_SWAPS));
            // Absolute, so that a program that changes directory still meets them.
            o.swaps.push_back(std::to_string(n) + ":" + fs::absolute(rest).lexically_normal().string() + ":" +
                              (with.empty() ? "" : fs::absolute(with).string()));
            // The host's files stay as they are: the board gets its own copy,
            // as much of it as an image reader needs to tell it does not fit.
            o.swap_copies.push_back(with.empty() ? std::nullopt
                                                 : std::optional(read_file(name, with, mcusim::largest_flash() + 1, false)));
        } else if (name == "--clock-back") {
            std::string v = take();
            auto at = v.find('@');
            if (at == std::string::npos)
                throw usage_error("--clock-back: '" + v + "' is not S@N");
            long long s = integer_in(name + " seconds", v.substr(0, at), 0, 1ll << 40);
            long long n = integer_in(name + " wait", v.substr(at + 1), 1, 1ll << 40);
            if (o.clock_backs.size() == 16)
                throw usage_error("--clock-back: at most 16");
            o.clock_backs.push_back(std::to_string(s) + "@" + std::to_string(n));
        } else if (name == "--real-time") {
            flag();
            o.real_time = true;
        } else if (name == "--shell") {
            flag();
            o.shell = true;
        } else if (name == "--shell-echo") {
            flag();
            o.shell = o.shell_echo = true;
        } else if (name == "--shell-missing") {
            std::string v = take();
            bool known = false;
            for (const char *s : mcusim::STANDIN_NAMES)
                known = known || v == s;
            if (!known)
                throw usage_error("--shell-missing: no stand-in '" + v + "' (" + standin_names() + ")");
            o.shell = true;
            o.shell_missing.push_back(v);
        } else if (name == "--transcript") {
            o.transcript = take();
        } else if (name == "--print-mcu-settings") {
            flag();
            o.print_mcu_settings = true;
        } else if (name == "--wire") {
            o.wire = take();
        } else if (name == "--report") {
            o.report = take();
        } else if (name == "--vcd") {
            o.vcd = take();
        } else if (name == "--timeline") {
            o.timeline = take();
        } else if (name == "--compare") {
            o.compare = take();
        } else if (name == "--image") {
            o.image = take();
        } else if (name == "--runner") {
            std::string v = take();
            o.runner.clear();
            std::istringstream words(v);
            for (std::string word; words >> word;)
                o.runner.push_back(word);
            if (o.runner.empty())
                throw usage_error("--runner needs a command");
        } else if (name == "--preload") {
            o.preload = take();
            // The commands' environment loses the library by this name.
            const std::string base = o.preload.substr(o.preload.rfind('/') + 1);
            if (base != mcusim::LIBRARY_NAME)
                throw usage_error("--preload: '" + o.preload + "' is not named " + mcusim::LIBRARY_NAME);
        } else if (name == "--timeout") {
            std::string v = take();
            char *end = nullptr;
            double t = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(t >= 0) || t > 1e7)
                throw usage_error("--timeout: '" + v + "' is not a number of seconds");
            o.timeout = t;
        } else if (const mcusim::model_option *option = model_option_named(name)) {
            std::string v = take();
            // A setting given twice takes the later value; a repeatable one takes both.
            if (!option->repeatable)
                std::erase_if(o.model_values, [&](const auto &given) { return given.first == option; });
            o.model_values.emplace_back(option, v);
        } else {
            throw usage_error("unknown option '" + name + "'");
        }
        if (o.faults.size() > mcusim::MAX_FAULTS)
            throw usage_error(name + ": at most " + std::to_string(mcusim::MAX_FAULTS) + " --fail and --slow rules");
    }
    for (; i < argc; ++i)
        o.program.emplace_back(argv[i]);
    if (o.program.empty() && !o.print_mcu_settings)
        throw usage_error("no PROGRAM to run");
    return o;
}

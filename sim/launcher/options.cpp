// SPDX-License-Identifier: MIT
// Command line of the launcher: one table of options, which drives both the
// parsing and --help. Everything is checked here, so the preload library
// only ever sees well-formed settings. Adding an option is a row here and
// its paragraph in man/mcusim.1.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "board/faults.h"
#include "board/input_file.h"
#include "board/parse.h"
#include "board/settings.h"
#include "shared/sim_names.h"

namespace fs = std::filesystem;

namespace {

// The sections of --help, in their order.
constexpr char BOARD[] = "Board";
constexpr char FAULTS[] = "Faults";
constexpr char TIME[] = "Time";
constexpr char COMMANDS[] = "Commands";
constexpr char FOREIGN[] = "Foreign programs";
constexpr char OUTPUT[] = "Output";

// One option. Without `arg` it is a flag, and `apply` gets an empty value.
struct option_row {
    const char *section;
    std::string name;  // "--board"
    std::string arg;   // "TEXT"
    std::string help;  // --help's words; a line end goes on in the next line
    std::function<void(mcusim_options &o, const std::string &value)> apply;
    char short_name = 0;         // -h for --help
    bool last = false;           // the command line ends with it: nothing after it is read
    const char *alone = nullptr; // given with anything else, it is refused with these words
    bool value_optional = false; // `arg` only as --name=VALUE; bare, `apply` gets an empty value
};

std::string joined(const std::vector<std::string> &items, const char *separator)
{
    std::string list;
    for (const std::string &item : items)
        list += (list.empty() ? "" : separator) + item;
    return list;
}

std::string fault_kinds()
{
    std::vector<std::string> kinds(std::begin(mcusim::BUS_FAULT_KINDS), std::end(mcusim::BUS_FAULT_KINDS));
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        kinds.insert(kinds.end(), m->fault_kinds, m->fault_kinds + m->fault_kind_count);
    return joined(kinds, " ");
}

std::string model_addresses()
{
    std::vector<std::string> addresses;
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        addresses.push_back(address);
    }
    return joined(addresses, ", ");
}

std::string standin_names()
{
    return joined(std::vector<std::string>(std::begin(mcusim::STANDIN_NAMES), std::end(mcusim::STANDIN_NAMES)), ", ");
}

// The board's own reading of a number, so that the launcher never passes
// one that the library would read otherwise.
long long integer_in(const std::string &option, const std::string &text, long long low, long long high)
{
    long long v;
    if (!mcusim::parse_number(text.data(), text.data() + text.size(), v) || v < low || v > high)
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

void build_info(mcusim_options &o, std::string bytes)
{
    if (o.build_info)
        throw usage_error("--board and --build-info name the build-information file once");
    o.build_info = std::move(bytes);
}

void absent(mcusim_options &o, const std::string &v)
{
    const long long a = integer_in("--absent", v, 0, 0x7F);
    if (!mcusim::model_at(static_cast<unsigned>(a)))
        throw usage_error("--absent: the board's MCUs are " + model_addresses());
    o.absent.push_back(static_cast<unsigned>(a));
}

// The errno field is the simulator's own here.
void slow(mcusim_options &o, const std::string &v)
{
    if (std::count(v.begin(), v.end(), ':') != 1)
        throw usage_error("--slow: '" + v + "' is not KIND[/SEL]:N");
    o.faults.push_back(parse_fault("--slow", v + ":" + mcusim::FAULT_LATE));
}

void swap(mcusim_options &o, const std::string &v)
{
    auto colon = v.find(':');
    if (colon == std::string::npos)
        throw usage_error("--swap: '" + v + "' is not N:PATH[:NEW]");
    long long n = integer_in("--swap wait", v.substr(0, colon), 1, 1ll << 40);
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
                                         : std::optional(read_file("--swap", with, mcusim::largest_flash() + 1, false)));
}

void signal_at(mcusim_options &o, const std::string &v)
{
    auto at = v.find('@');
    int sig = 0;
    if (at != std::string::npos)
        for (int s = 1; s < 65 && !sig; ++s)
            if (const char *abbrev = sigabbrev_np(s);
                abbrev && (v.substr(0, at) == abbrev || v.substr(0, at) == std::string("SIG") + abbrev))
                sig = s;
    if (!sig)
        throw usage_error("--signal: '" + v + "' is not SIG@N, e.g. HUP@3");
    const std::string point = parse_point("--signal", v.substr(at + 1), mcusim::POINT_WAIT);
    if (o.signals.size() == mcusim::MAX_SIGNALS)
        throw usage_error("--signal: at most " + std::to_string(mcusim::MAX_SIGNALS));
    // By name: the board in a cross build's program numbers signals as its
    // target does (SIGXFSZ is 25 on x86, 31 on MIPS, where 25 is SIGCONT).
    o.signals.push_back(std::string(sigabbrev_np(sig)) + "@" + point);
}

void command_fate(mcusim_options &o, const std::string &v)
{
    mcusim::command_fate fate;
    char why[160];
    if (!mcusim::command_fate_parse(v.data(), v.size(), fate, why, sizeof why))
        throw usage_error(std::string("--command-fate: ") + why);
    if (o.command_fates.size() == mcusim::MAX_COMMAND_FATES)
        throw usage_error("--command-fate: at most " + std::to_string(mcusim::MAX_COMMAND_FATES));
    char text[mcusim::FATE_COMMAND_MAX + 64];
    mcusim::command_fate_format(fate, text, sizeof text);
    o.command_fates.push_back(text);
}

void clock_back(mcusim_options &o, const std::string &v)
{
    auto at = v.find('@');
    if (at == std::string::npos)
        throw usage_error("--clock-back: '" + v + "' is not S@N");
    long long s = integer_in("--clock-back seconds", v.substr(0, at), 0, 1ll << 40);
    long long n = integer_in("--clock-back wait", v.substr(at + 1), 1, 1ll << 40);
    if (o.clock_backs.size() == mcusim::MAX_CLOCK_BACKS)
        throw usage_error("--clock-back: at most " + std::to_string(mcusim::MAX_CLOCK_BACKS));
    o.clock_backs.push_back(std::to_string(s) + "@" + std::to_string(n));
}

void shell_missing(mcusim_options &o, const std::string &v)
{
    if (std::find(std::begin(mcusim::STANDIN_NAMES), std::end(mcusim::STANDIN_NAMES), v) ==
        std::end(mcusim::STANDIN_NAMES))
        throw usage_error("--shell-missing: no stand-in '" + v + "' (" + standin_names() + ")");
    o.shell = true;
    o.shell_missing.push_back(v);
}

// Bare: /bin/sh, through the C library's system(). A shell of its own is
// started as system() starts /bin/sh (named "sh", so that busybox runs its
// ash), and only needs to be a program the host can run.
void shell(mcusim_options &o, const std::string &v)
{
    o.shell = true;
    if (v.empty())
        return;
    struct stat st {};
    if (stat(v.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(v.c_str(), X_OK) != 0)
        throw usage_error("--shell: '" + v + "' is not a program to run");
    o.shell_path = fs::absolute(v).lexically_normal().string();
}

void runner(mcusim_options &o, const std::string &v)
{
    o.runner.clear();
    std::istringstream words(v);
    for (std::string word; words >> word;)
        o.runner.push_back(word);
    if (o.runner.empty())
        throw usage_error("--runner needs a command");
}

void preload(mcusim_options &o, const std::string &v)
{
    o.preload = v;
    // The commands' environment loses the library by this name.
    const std::string base = o.preload.substr(o.preload.rfind('/') + 1);
    if (base != mcusim::LIBRARY_NAME)
        throw usage_error("--preload: '" + o.preload + "' is not named " + mcusim::LIBRARY_NAME);
}

void timeout(mcusim_options &o, const std::string &v)
{
    char *end = nullptr;
    double t = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(t >= 0) || t > 1e7)
        throw usage_error("--timeout: '" + v + "' is not a number of seconds");
    o.timeout = t;
}

// A model's own option. A setting given twice takes the later value; a
// repeatable one takes both.
option_row model_row(const mcusim::model_option &option)
{
    return {BOARD, option.name, option.arg, option.help, [&option](mcusim_options &o, const std::string &v) {
                if (!option.repeatable)
                    std::erase_if(o.model_values, [&](const auto &given) { return given.first == &option; });
                o.model_values.emplace_back(&option, v);
            }};
}

// A field of the options that takes the value as it is.
template <typename Field>
auto to(Field field)
{
    return [field](mcusim_options &o, const std::string &v) { o.*field = v; };
}

// A flag that sets these fields.
template <typename... Fields>
auto sets(Fields... fields)
{
    return [=](mcusim_options &o, const std::string &) { ((o.*fields = true), ...); };
}

std::vector<option_row> make_table()
{
    std::vector<option_row> rows = {
        {BOARD, "--board", "TEXT", "build-information file holding TEXT (no newline added)",
         [](mcusim_options &o, const std::string &v) { build_info(o, v); }},
        {BOARD, "--build-info", "FILE", "build-information file holding FILE's bytes",
         [](mcusim_options &o, const std::string &v) {
             build_info(o, read_file("--build-info", v, BUILD_INFO_LIMIT, true));
         }},
        {BOARD, "--no-bus", "", std::string("there is no ") + mcusim::BUS_PATH, sets(&mcusim_options::no_bus)},
        {BOARD, "--absent", "ADDR", "no MCU answers at ADDR (" + model_addresses() + ")", absent},
        {BOARD, "--in-boot-loader", "",
         "the board starts with mcu-download held and the MCUs in their\n"
         "boot loader (for clients that drive no lines)",
         sets(&mcusim_options::in_boot_loader)},
        {BOARD, "--state", "FILE",
         "the board kept in FILE across runs, its flash written through;\n"
         "a second run on FILE waits for the first; without PROGRAM,\n"
         "the kept board is shown and nothing run",
         [](mcusim_options &o, const std::string &v) {
             if (v.empty())
                 throw usage_error("--state needs a file name");
             o.state = v;
         }},
    };
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            rows.push_back(model_row(m->options[i]));
    const std::vector<option_row> generic = {
        {FAULTS, "--fail", "KIND[/SEL]:N[:ERRNO]",
         "Nth (or * every) operation of KIND fails (default EIO);\nKIND: " + fault_kinds(),
         [](mcusim_options &o, const std::string &v) { o.faults.push_back(parse_fault("--fail", v)); }},
        {FAULTS, "--slow", "KIND[/SEL]:N", "the Nth operation of KIND is answered too late (ETIMEDOUT)", slow},
        {FAULTS, "--swap", "N:PATH[:NEW]", "after the Nth wait PATH is replaced by NEW, or removed", swap},
        {FAULTS, "--signal", "SIG@N",
         "after the Nth wait the program gets SIG (e.g. HUP@3); also\n"
         "SIG@transfer:N (before the Nth bus transfer), SIG@line:N (after\n"
         "the Nth control-line command)",
         signal_at},
        {FAULTS, "--power-cut", "N",
         "the power goes at the Nth bus transfer (or wait:N, line:N):\n"
         "the program is killed, the lines drop, the MCUs lose all but flash",
         [](mcusim_options &o, const std::string &v) {
             o.power_cut = parse_point("--power-cut", v, mcusim::POINT_TRANSFER);
         }},
        {FAULTS, "--command-fate", "CMD:N:FATE",
         "the Nth run (or * every) of the command line CMD ends as FATE\n"
         "instead: a signal kills it (HUP, TERM...), an exit status (127:\n"
         "the shell could not run it), or -1[/ERRNO]: system() fails",
         command_fate},
        {TIME, "--clock-start", "SECS", "virtual calendar start (default 1767225600)",
         [](mcusim_options &o, const std::string &v) {
             o.clock_start = integer_in("--clock-start", v, -(1ll << 40), 1ll << 40);
         }},
        {TIME, "--clock-back", "S@N", "after the Nth wait the calendar goes back S seconds", clock_back},
        {TIME, "--real-time", "", "real waits and clocks", sets(&mcusim_options::real_time)},
        {COMMANDS, "--shell", "PATH",
         "run commands through /bin/sh with the stand-ins; with PATH,\n"
         "through that shell, started as system() starts /bin/sh",
         shell, 0, false, nullptr, true},
        {COMMANDS, "--shell-echo", "", "stand-ins also print their call (implies --shell)",
         sets(&mcusim_options::shell, &mcusim_options::shell_echo)},
        {COMMANDS, "--shell-missing", "NAME", "no stand-in NAME: " + standin_names() + " (implies --shell)",
         shell_missing},
        {FOREIGN, "--runner", "'CMD...'",
         "run PROGRAM as CMD... -E LD_PRELOAD=LIB PROGRAM ARGS (a qemu-user\n"
         "command line); LD_PRELOAD stays out of CMD's own environment",
         runner},
        {FOREIGN, "--preload", "LIB",
         "the simulator library (a libmcusim.so) built for PROGRAM's\n"
         "architecture (default: the one beside mcusim)",
         preload},
        {OUTPUT, "--transcript", "FILE", "write the transcript to FILE", to(&mcusim_options::transcript)},
        {OUTPUT, "--wire", "FILE", "write the bus transfers as the MCUs saw them to FILE", to(&mcusim_options::wire)},
        {OUTPUT, "--report", "FILE", "write the report to FILE instead of standard error",
         to(&mcusim_options::report)},
        {OUTPUT, "--vcd", "FILE",
         "write the bus and the control lines as a logic trace (VCD) to\n"
         "FILE, and its PulseView session beside it (.vcd: .pvs)",
         to(&mcusim_options::vcd)},
        {OUTPUT, "--timeline", "FILE", "draw the flash as an SVG timeline in FILE", to(&mcusim_options::timeline)},
        {OUTPUT, "--compare", "CAPTURE",
         "hold the run's bus against CAPTURE (a VCD, a sigrok .sr\n"
         "session or a kernel i2c trace); status 1 at the first difference",
         to(&mcusim_options::compare)},
        {OUTPUT, "--dump-flash", "FILE",
         "write the flash of the board's MCU to FILE after the run (with\n"
         "--state and no PROGRAM: the kept board's)",
         to(&mcusim_options::dump_flash)},
        {OUTPUT, "--image", "FILE", "image to compare the flash with (default: last argument)",
         to(&mcusim_options::image)},
        {OUTPUT, "--timeout", "SECS",
         "kill the program after SECS real seconds (default 120, 0: never);\n"
         "sigrok-cli reading a --compare capture gets as long",
         timeout},
        {OUTPUT, "--print-mcu-settings", "",
         "print the MCUs' settings (NAME=VALUE) for the virtual\n"
         "device's responder, and run nothing",
         sets(&mcusim_options::print_mcu_settings)},
        {OUTPUT, "--help", "", "this text", sets(&mcusim_options::help), 'h', true},
        // Alone: a script from before --mcu-version must not pass as a run.
        {OUTPUT, "--version", "", "the simulator's version", sets(&mcusim_options::version), 0, true,
         "--version stands alone; the 0x50 version register's readings are --mcu-version LIST"},
    };
    rows.insert(rows.end(), generic.begin(), generic.end());
    return rows;
}

const std::vector<option_row> &table()
{
    static const std::vector<option_row> rows = make_table();
    return rows;
}

const option_row *row_named(const std::string &name)
{
    for (const option_row &row : table())
        if (name == row.name || (row.short_name && name == std::string{'-', row.short_name}))
            return &row;
    return nullptr;
}

} // namespace

std::string mcusim_usage()
{
    std::string text = "Usage: mcusim [options] -- PROGRAM [ARGS...]\n"
                       "Runs PROGRAM against the simulated board and reports what its MCUs hold.\n"
                       "\n";
    constexpr size_t HELP_COLUMN = 24;
    const char *section = nullptr;
    for (const option_row &row : table()) {
        if (row.section != section) {
            section = row.section;
            text += std::string(section) + ":\n";
        }
        std::string line = "  ";
        if (row.short_name)
            line += std::string{'-', row.short_name} + ", ";
        line += row.name + (row.arg.empty() ? "" : row.value_optional ? "[=" + row.arg + "]" : " " + row.arg);
        line += line.size() < HELP_COLUMN ? std::string(HELP_COLUMN - line.size(), ' ')
                                          : "\n" + std::string(HELP_COLUMN, ' ');
        std::istringstream help(row.help);
        std::string words;
        for (bool first = true; std::getline(help, words); first = false)
            text += (first ? line : std::string(HELP_COLUMN, ' ')) + words + "\n";
    }
    return text;
}

mcusim_options parse_options(int argc, char **argv)
{
    mcusim_options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        const bool short_form = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
        if (!short_form && arg.rfind("--", 0) != 0)
            break; // PROGRAM without the separator
        std::string name = arg, value;
        bool inline_value = false;
        if (auto eq = arg.find('='); !short_form && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        const option_row *row = row_named(name);
        if (!row)
            throw usage_error("unknown option '" + name + "'");
        if (row->alone && (inline_value || argc != 2))
            throw usage_error(row->alone);
        if (row->arg.empty() && inline_value)
            throw usage_error(name + " takes no value");
        if (row->value_optional && inline_value && value.empty())
            throw usage_error(name + "= needs a value");
        if (!row->arg.empty() && !inline_value && !row->value_optional) {
            if (i + 1 >= argc)
                throw usage_error(name + " needs a value");
            value = argv[++i];
        }
        row->apply(o, value);
        if (row->last)
            return o;
        if (o.faults.size() > mcusim::MAX_FAULTS)
            throw usage_error(name + ": at most " + std::to_string(mcusim::MAX_FAULTS) + " --fail and --slow rules");
        // The board counts both kinds in one table.
        if (o.faults.size() + o.command_fates.size() > mcusim::MAX_FAULTS)
            throw usage_error(name + ": at most " + std::to_string(mcusim::MAX_FAULTS) +
                              " --fail, --slow and --command-fate rules together");
    }
    for (; i < argc; ++i)
        o.program.emplace_back(argv[i]);
    if (o.program.empty() && !o.print_mcu_settings && o.state.empty())
        throw usage_error("no PROGRAM to run");
    return o;
}

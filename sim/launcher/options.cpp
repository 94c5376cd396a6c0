// SPDX-License-Identifier: MIT
// Command line of the launcher: one table of options, which drives both the
// parsing and --help: the board's settings (their rows in
// board/settings_table.cpp and the models' files), then the launcher's own
// (its outputs, foreign programs). Everything is checked here, so the
// preload library only ever sees well-formed settings. Adding a board
// setting is its row there; adding one of the launcher's is a row here;
// either way, its paragraph in man/mcusim.1.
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

#include "board/faults.h"
#include "board/input_file.h"
#include "board/parse.h"
#include "board/settings.h"
#include "board/settings_table.h"
#include "shared/sim_names.h"

namespace fs = std::filesystem;

namespace {

// The sections of --help after the board's settings, in their order.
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

// The separator goes in once the list holds some text, so {"a", "b"} with ", " gives "a, b", and
// no items give an empty string.
std::string joined(const std::vector<std::string> &items, const char *separator)
{
    std::string list;
    for (const std::string &item : items)
        list += (list.empty() ? "" : separator) + item;
    return list;
}

// The bus's own kinds come first, then those of each model in turn. Nothing removes duplicates, so
// a kind that two models list would show twice in --help.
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
        // Two digits at least, so address 0x0a is shown as "0x0a" and not "0xa"; that takes four
        // characters and the terminator.
        char address[8];
        std::snprintf(address, sizeof address, "0x%02x", m->address);
        addresses.push_back(address);
    }
    return joined(addresses, ", ");
}

// Serves both the help of --shell-missing and its refusal, so the two name the same list.
std::string standin_names()
{
    return joined(std::vector<std::string>(std::begin(mcusim::STANDIN_NAMES), std::end(mcusim::STANDIN_NAMES)), ", ");
}

// The board's own reading of a number, so that the launcher never passes
// one that the library would read otherwise.
long long integer_in(const std::string &option, const std::string &text, long long low, long long high)
{
    // Both bounds are allowed values. `option` is just the start of the message, which is why
    // callers pass words such as "--swap wait" to say which part of the value was wrong.
    long long v;
    if (!mcusim::parse_number(text.data(), text.data() + text.size(), v) || v < low || v > high)
        throw usage_error(option + ": '" + text + "' is not a number from " + std::to_string(low) +
                          " to " + std::to_string(high));
    return v;
}

// More than the whole /etc of a device like this one: what a test of the
// tool's own window (1,023 bytes) could ask for, and little enough to hold.
constexpr size_t BUILD_INFO_LIMIT = 16u << 20;

// At most `limit` bytes of the file, refused when it has more (or cut
// there); the buffer is only as large as the file.
std::string read_file(const std::string &option, const std::string &path, size_t limit, bool larger_refused)
{
    struct stat st {};
    // A path that cannot be examined, or is no regular file, counts as size 0 here and is not
    // refused yet; read_input_file below decides about it and gives the reason.
    const size_t size = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    // The byte beyond the limit makes an oversized file tell itself apart from one that just fits:
    // with a limit of 100, a 250-byte file gets a buffer of 101 bytes, and a 10-byte file one of
    // 11.
    std::string bytes(std::min(size, limit) + 1, '\0');
    mcusim::input_file file;
    char why[160];
    if (!mcusim::read_input_file(path.c_str(), reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), file, why,
                                 sizeof why))
        throw usage_error(option + ": cannot read '" + path + "': " + why);
    if (larger_refused && file.held > limit)
        throw usage_error(option + ": '" + path + "' is larger than " + std::to_string(limit) + " bytes");
    // Reached with more than `limit` bytes held when the caller lets a file be cut, as --swap
    // does; --build-info has such a file refused above.
    bytes.resize(std::min(file.held, limit));
    return bytes;
}

void build_info(mcusim_options &o, std::string bytes)
{
    // Tests whether a value was given, not whether it has any bytes: an empty --board text still
    // counts, and a second --board or --build-info after it is refused.
    if (o.build_info)
        throw usage_error("--board and --build-info name the build-information file once");
    o.build_info = std::move(bytes);
}

void absent(mcusim_options &o, const std::string &v)
{
    // Two checks with two messages: first that the number fits a 7-bit bus address, then that one
    // of the board's models sits there. The cast below relies on the first.
    const long long a = integer_in("--absent", v, 0, 0x7F);
    if (!mcusim::model_at(static_cast<unsigned>(a)))
        throw usage_error("--absent: the board's MCUs are " + model_addresses());
    o.absent.push_back(static_cast<unsigned>(a));
}

void swap(mcusim_options &o, const std::string &v)
{
    // The first colon ends N and the second ends PATH. In the directory /w, "3:a:b" is stored as
    // "3:/w/a:/w/b", and "3:a" as "3:/w/a:", where the empty last field means removal. A trailing
    // colon, as in "3:a:", also leaves NEW empty and so means removal too.
    auto colon = v.find(':');
    if (colon == std::string::npos)
        throw usage_error("--swap: '" + v + "' is not N:PATH[:NEW]");
    long long n = integer_in("--swap wait", v.substr(0, colon), 1, 1ll << 40);
    std::string rest = v.substr(colon + 1), with;
    if (auto second = rest.find(':'); second != std::string::npos) {
        with = rest.substr(second + 1);
        rest.resize(second);
    }
    // A colon left in NEW is refused because the stored text separates its fields by colons and
    // has no way to escape one.
    if (rest.empty() || with.find(':') != std::string::npos)
        throw usage_error("--swap: '" + v + "' is not N:PATH[:NEW] (paths without ':')");
    // Checked before the push, so the list cannot grow past the limit. An accepted swap adds one
    // entry to `swaps` and one to `swap_copies`, and the two must stay in step: the same index
    // belongs to the same swap, with nullopt where PATH is removed.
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

void shell_missing(mcusim_options &o, const std::string &v)
{
    if (std::find(std::begin(mcusim::STANDIN_NAMES), std::end(mcusim::STANDIN_NAMES), v) ==
        std::end(mcusim::STANDIN_NAMES))
        throw usage_error("--shell-missing: no stand-in '" + v + "' (" + standin_names() + ")");
    o.shell_missing.push_back(v);
}

// A value of a board setting, in its variable's form (a model's as given,
// for once the image is known); a later value replaces an earlier one of a
// setting that is not a list.
void take_setting(mcusim_options &o, const mcusim::board_setting &row, const std::string &v, bool deferred)
{
    // A bare use of an option whose value is optional keeps a value given.
    if (row.value_optional && v.empty() && o.given(row.name))
        return;
    std::string text = row.kind == mcusim::setting_kind::flag ? "1" : v;
    if (row.kind == mcusim::setting_kind::value && !deferred) {
        char out[1024];
        if (!row.to_setting(v.c_str(), {false, nullptr, 0, 0}, out, sizeof out))
            throw usage_error(std::string(row.name) + ": " + out);
        text = out;
    }
    const auto same = [&](const auto &given) { return given.first == &row; };
    if (!row.separator)
        std::erase_if(o.settings, same);
    if (row.limit && static_cast<size_t>(std::count_if(o.settings.begin(), o.settings.end(), same)) == row.limit)
        throw usage_error(std::string(row.name) + ": at most " + std::to_string(row.limit));
    o.settings.emplace_back(&row, text);
}

// The options of the board's settings that the launcher makes itself.
using handler = std::function<void(mcusim_options &o, const std::string &value)>;
handler launcher_handler(const std::string &name)
{
    if (name == "--board")
        return [](mcusim_options &o, const std::string &v) { build_info(o, v); };
    if (name == "--build-info")
        return [](mcusim_options &o, const std::string &v) {
            build_info(o, read_file("--build-info", v, BUILD_INFO_LIMIT, true));
            o.build_info_file = v;
        };
    if (name == "--absent")
        return absent;
    if (name == "--state")
        return [](mcusim_options &o, const std::string &v) {
            if (v.empty())
                throw usage_error("--state needs a file name");
            o.state = v;
        };
    if (name == "--swap")
        return swap;
    if (name == "--shell-missing")
        return shell_missing;
    throw setup_error("the launcher has no way to take " + name);
}

// --help's words for a board setting, the board's own facts spelt out.
std::string spelt_out(std::string help)
{
    const std::pair<const char *, std::string> facts[] = {
        {"{bus}", mcusim::BUS_PATH}, {"{addresses}", model_addresses()},
        {"{fault kinds}", fault_kinds()}, {"{stand-ins}", standin_names()}};
    for (const auto &[word, fact] : facts)
        if (const size_t at = help.find(word); at != std::string::npos)
            help.replace(at, std::strlen(word), fact);
    return help;
}

option_row setting_row(const mcusim::board_setting &row, bool deferred)
{
    handler take = row.kind == mcusim::setting_kind::launcher
                       ? launcher_handler(row.name)
                       : [&row, deferred](mcusim_options &o, const std::string &v) { take_setting(o, row, v, deferred); };
    if (row.implies) {
        const mcusim::board_setting &implied = *mcusim::setting_named(row.implies);
        take = [take, &implied](mcusim_options &o, const std::string &v) {
            take(o, v);
            take_setting(o, implied, "", false);
        };
    }
    option_row option{row.section, row.name, row.arg, spelt_out(row.help), take};
    option.value_optional = row.value_optional;
    return option;
}

void runner(mcusim_options &o, const std::string &v)
{
    // A later --runner replaces an earlier one instead of adding words to it.
    o.runner.clear();
    // Splits at white space and knows no quotes: "qemu-mips -L /x" gives three words, and a path
    // with a space in it would come apart. A blank value gives none and is refused below.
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
    // Without a slash in the value, rfind returns npos, and adding 1 wraps to 0, so the whole
    // value is compared. A value ending in '/' leaves an empty name and is refused.
    if (base != mcusim::LIBRARY_NAME)
        throw usage_error("--preload: '" + o.preload + "' is not named " + mcusim::LIBRARY_NAME);
}

void timeout(mcusim_options &o, const std::string &v)
{
    char *end = nullptr;
    double t = std::strtod(v.c_str(), &end);
    // The empty value needs its own test, because strtod then stops at the terminator and `*end`
    // looks like success. `*end` catches trailing text such as "5s", `!(t >= 0)` catches NaN along
    // with negative numbers, and the upper bound catches infinity.
    if (v.empty() || *end || !(t >= 0) || t > 1e7)
        throw usage_error("--timeout: '" + v + "' is not a number of seconds");
    o.timeout = t;
}

// A field of the options that takes the value as it is.
template <typename Field>
auto to(Field field)
{
    // A repeated option keeps its last value, and an empty value is stored without complaint; an
    // option that must refuse one needs its own function, as --state has.
    return [field](mcusim_options &o, const std::string &v) { o.*field = v; };
}

// A flag that sets these fields.
template <typename... Fields>
auto sets(Fields... fields)
{
    // The member pointers are captured by value because the parameters are gone by the time the
    // flag is applied. With two of them, as for --shell-echo, the fold sets both fields.
    return [=](mcusim_options &o, const std::string &) { ((o.*fields = true), ...); };
}

std::vector<option_row> make_table()
{
    // The board's settings: its own, the models' after the "Board" section's.
    std::vector<option_row> rows;
    const std::span<const mcusim::board_setting> board = mcusim::board_settings();
    auto row = board.begin();
    for (; row != board.end() && std::strcmp(row->section, board.front().section) == 0; ++row)
        rows.push_back(setting_row(*row, false));
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            rows.push_back(setting_row(m->options[i], true));
    for (; row != board.end(); ++row)
        rows.push_back(setting_row(*row, false));
    const std::vector<option_row> launcher = {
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
         "write the flash of the board's MCU to FILE ('-': standard\n"
         "output) after the run (with --state and no PROGRAM: the kept\n"
         "board's)",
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
    rows.insert(rows.end(), launcher.begin(), launcher.end());
    return rows;
}

const std::vector<option_row> &table()
{
    // Built at the first call and not changed after that, so the row pointers that row_named hands
    // out stay valid for the whole process.
    static const std::vector<option_row> rows = make_table();
    return rows;
}

const option_row *row_named(const std::string &name)
{
    // Names have to match in full; there are no abbreviated long options. If two rows had the same
    // name, the earlier one would win, and a model's options come before the generic ones.
    for (const option_row &row : table())
        if (name == row.name || (row.short_name && name == std::string{'-', row.short_name}))
            return &row;
    return nullptr;
}

} // namespace

std::vector<std::string> mcusim_options::values_of(const char *name) const
{
    std::vector<std::string> values;
    for (const auto &[row, value] : settings)
        if (std::strcmp(row->name, name) == 0)
            values.push_back(value);
    return values;
}

std::string mcusim_usage()
{
    std::string text = "Usage: mcusim [options] -- PROGRAM [ARGS...]\n"
                       "Runs PROGRAM against the simulated board and reports what its MCUs hold.\n"
                       "\n";
    constexpr size_t HELP_COLUMN = 24;
    const char *section = nullptr;
    for (const option_row &row : table()) {
        if (!section || std::strcmp(row.section, section) != 0) {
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
        const size_t faults = o.values_of("--fail").size() + o.values_of("--slow").size();
        if (faults > mcusim::MAX_FAULTS)
            throw usage_error(name + ": at most " + std::to_string(mcusim::MAX_FAULTS) + " --fail and --slow rules");
        // The board counts both kinds in one table.
        if (faults + o.values_of("--command-fate").size() > mcusim::MAX_FAULTS)
            throw usage_error(name + ": at most " + std::to_string(mcusim::MAX_FAULTS) +
                              " --fail, --slow and --command-fate rules together");
    }
    for (; i < argc; ++i)
        o.program.emplace_back(argv[i]);
    if (o.program.empty() && !o.print_mcu_settings && o.state.empty())
        throw usage_error("no PROGRAM to run");
    return o;
}

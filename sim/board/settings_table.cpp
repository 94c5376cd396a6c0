// SPDX-License-Identifier: MIT
// The board's settings, one row each (setting.h), in the order --help lists
// them; the MCU models' own rows follow the "Board" section's.
#include "settings_table.h"

#include "faults.h"
#include "mcu_model.h"
#include "parse.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Carries each option of the board from the launcher's command line to the library through an
// environment variable. On the launcher's side a *_setting function checks the text and writes
// into `out` either the variable's form or the reason for refusing it. On the library's side the
// row's apply_* function reads the variable, mostly by handing a take_* function to for_each_item,
// and stores the result in the one sim_settings that settings_in_reading() returns. The two sides
// must agree on the text, and `rows` is where they are paired. Fault rules have to be taken before
// command fates, because both draw on the same MAX_FAULTS slots.
bool refuse(char *out, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Returns false so that a check can end with `return refuse(...)`. The reason goes into the same
// `out` that a success would fill, cut to `size` if it is longer.
bool refuse(char *out, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return false;
}

// A whole number from `low` to `high`, as the board reads it.
bool integer_in(const char *text, const char *end, long long low, long long high, long long &v)
{
    // Both ends of the range are included. The range is tested only after the parse succeeded, so
    // `v` is not compared before it is set.
    return parse_number(text, end, v) && v >= low && v <= high;
}

// --- The launcher's side: a value checked and put in the variable's form. ---

bool fault_setting(const char *value, bool late, char *out, size_t size)
{
    // Parses into a rule and formats that rule again, so the variable gets the formatter's
    // spelling and not the user's. `--fail` and `--slow` both end here and differ only in `late`.
    fault_rule rule;
    char why[160];
    if (!fault_rule_parse(value, strlen(value), rule, why, sizeof why))
        return refuse(out, size, "%s", why);
    // Replaces whatever error the parse left in the rule; slow_setting has already turned away a
    // value with an errno field, so nothing the user wrote is lost.
    if (late) {
        rule.error = ETIMEDOUT;
        rule.late = true;
    }
    fault_rule_format(rule, out, size);
    return true;
}

// The launch_image goes unused here, as in the other checks of this table; it is there because
// they share one signature.
bool fail_setting(const char *value, const launch_image &, char *out, size_t size)
{
    return fault_setting(value, false, out, size);
}

// KIND[/SEL]:N, answered late: the errno field is the simulator's own here.
bool slow_setting(const char *value, const launch_image &, char *out, size_t size)
{
    // Exactly one colon is accepted: KIND:3 passes, while KIND:3:EIO has a second one and is
    // refused here, before fault_setting would overwrite its errno with ETIMEDOUT.
    const char *colon = strchr(value, ':');
    if (!colon || strchr(colon + 1, ':'))
        return refuse(out, size, "'%s' is not KIND[/SEL]:N", value);
    return fault_setting(value, true, out, size);
}

// N, wait:N, transfer:N or line:N, as the library reads it.
bool point_setting(const char *text, point_kind plain, char *out, size_t size)
{
    // `plain` is the kind a bare N gets: 5 is a transfer for --power-cut but a wait for --signal.
    run_point point;
    const size_t len = strlen(text);
    // Text over 40 characters is refused before it is parsed, and a count above 2^40
    // (1099511627776) after it.
    if (len > 40 || !parse_point(text, text + len, plain, point) || point.n > (1ull << 40))
        return refuse(out, size, "'%s' is not N, wait:N, transfer:N or line:N (N from 1)", text);
    format_point(point, out, size);
    return true;
}

// Must pass the same plain kind as take_power_cut, or a bare N would mean one thing to the
// launcher and another to the library.
bool power_cut_setting(const char *value, const launch_image &, char *out, size_t size)
{
    return point_setting(value, POINT_TRANSFER, out, size);
}

// SIG@POINT; by name, as the board in a cross build's program numbers
// signals as its target does (SIGXFSZ is 25 on x86, 31 on MIPS, where 25
// is SIGCONT).
bool signal_setting(const char *value, const launch_image &, char *out, size_t size)
{
    // Without an '@' the pointer is null, the loop below never runs, `sig` stays 0 and the value
    // is refused.
    const char *at = strchr(value, '@');
    int sig = 0;
    for (int s = 1; at && s < 65 && !sig; ++s) {
        // sigabbrev_np gives null for numbers that have no abbreviation, hence the test of
        // `abbrev` before its use.
        const char *abbrev = sigabbrev_np(s);
        const size_t n = static_cast<size_t>(at - value);
        // Matches the name with or without its prefix. For SIGHUP@3, n is 6: HUP has length 3, so
        // the first test fails, but 3 equals n - 3 and the text after SIG matches. The lengths are
        // compared first, so a mere beginning of a name does not match.
        if (abbrev && ((strlen(abbrev) == n && memcmp(value, abbrev, n) == 0) ||
                       (n > 3 && memcmp(value, "SIG", 3) == 0 && strlen(abbrev) == n - 3 &&
                        memcmp(value + 3, abbrev, n - 3) == 0)))
            sig = s;
    }
    if (!sig)
        return refuse(out, size, "'%s' is not SIG@N, e.g. HUP@3", value);
    // Holds the formatted point on success and the refusal's text on failure, which is why it is
    // passed on as the reason.
    char point[64];
    if (!point_setting(at + 1, POINT_WAIT, point, sizeof point))
        return refuse(out, size, "%s", point);
    // Writes the abbreviation even if the user typed the SIG prefix, as take_signal compares
    // against the bare abbreviation only.
    snprintf(out, size, "%s@%s", sigabbrev_np(sig), point);
    return true;
}

// Parsed and formatted again like a fault rule, so an error is reported by the launcher before the
// library reads the variable.
bool command_fate_setting(const char *value, const launch_image &, char *out, size_t size)
{
    command_fate fate;
    char why[160];
    if (!command_fate_parse(value, strlen(value), fate, why, sizeof why))
        return refuse(out, size, "%s", why);
    command_fate_format(fate, out, size);
    return true;
}

// 2^40, or 1099511627776: as seconds about 34,800 years. It bounds the calendar start in both
// directions, and both the seconds and the wait number of a set-back.
constexpr long long CLOCK_RANGE = 1ll << 40;

bool clock_start_setting(const char *value, const launch_image &, char *out, size_t size)
{
    long long v;
    if (!integer_in(value, value + strlen(value), -CLOCK_RANGE, CLOCK_RANGE, v))
        return refuse(out, size, "'%s' is not a number from %lld to %lld", value, -CLOCK_RANGE, CLOCK_RANGE);
    snprintf(out, size, "%lld", v);
    return true;
}

bool clock_back_setting(const char *value, const launch_image &, char *out, size_t size)
{
    // The value is cut at the first '@': 3600@5 gives 3600 seconds and wait 5. Zero seconds are
    // allowed, but waits count from 1, so 3600@0 is refused.
    const char *at = strchr(value, '@');
    if (!at)
        return refuse(out, size, "'%s' is not S@N", value);
    long long s, n;
    // The seconds end at the '@' and not at a terminator, so the message prints them with an
    // explicit length.
    if (!integer_in(value, at, 0, CLOCK_RANGE, s))
        return refuse(out, size, "seconds '%.*s' is not a number from 0 to %lld", static_cast<int>(at - value),
                      value, CLOCK_RANGE);
    if (!integer_in(at + 1, at + strlen(at), 1, CLOCK_RANGE, n))
        return refuse(out, size, "wait '%s' is not a number from 1 to %lld", at + 1, CLOCK_RANGE);
    snprintf(out, size, "%lld@%lld", s, n);
    return true;
}

// --- The library's side: the variable taken into the settings. ---

bool take_fault(const char *p, const char *end)
{
    // Room is checked before the parse, and the count moves only once the rule is good, so a
    // refused item leaves the settings as they were.
    sim_settings &s = settings_in_reading();
    char why[128];
    fault_rule rule;
    if (s.fault_count >= MAX_FAULTS || !fault_rule_parse(p, static_cast<size_t>(end - p), rule, why, sizeof why))
        return false;
    s.faults[s.fault_count++] = rule;
    return true;
}

// After the fault rules: a fate's runs are counted in the slots after theirs.
bool take_fate(const char *p, const char *end)
{
    sim_settings &s = settings_in_reading();
    char why[128];
    command_fate fate;
    // Two limits apply: the fates' own array, and the slots shared with the fault rules. With
    // MAX_FAULTS at 32, 30 fault rules leave room for two fates at most. A rule added after a fate
    // would shift the slots that follow the rules.
    if (s.fate_count >= MAX_COMMAND_FATES || s.fault_count + s.fate_count >= MAX_FAULTS ||
        !command_fate_parse(p, static_cast<size_t>(end - p), fate, why, sizeof why))
        return false;
    s.fates[s.fate_count++] = fate;
    return true;
}

bool take_clock_start(const char *p, const char *end)
{
    long long v;
    if (!parse_number(p, end, v))
        return false;
    // A single value, not a list: a later item replaces an earlier one.
    settings_in_reading().clock_start = v;
    return true;
}

bool take_clock_back(const char *p, const char *end)
{
    sim_settings &s = settings_in_reading();
    // find_char returns `end` when there is no '@', so this is tested before at + 1 is used.
    const char *at = find_char(p, end, '@');
    long long seconds, after;
    if (s.clock_back_count >= MAX_CLOCK_BACKS || at == end || !parse_number(p, at, seconds) ||
        !parse_number(at + 1, end, after) || after < 1)
        return false;
    // The cast to unsigned is sound because `after` was found to be at least 1 just above.
    s.clock_backs[s.clock_back_count++] = {seconds, static_cast<uint64_t>(after)};
    return true;
}

// SIG@POINT, SIG a number or a name without "SIG" (HUP); a plain N is a wait.
bool take_signal(const char *p, const char *end)
{
    sim_settings &s = settings_in_reading();
    const char *at = find_char(p, end, '@');
    long long number = 0;
    run_point point;
    if (s.signal_count >= MAX_SIGNALS || at == end || !parse_point(at + 1, end, POINT_WAIT, point))
        return false;
    // A number is tried first, then a name. The name ends at the '@' with no terminator, so its
    // length is compared before its bytes; HUP@3 gives signal 1.
    if (!parse_number(p, at, number)) {
        for (int sig = 1; sig < 65 && !number; ++sig) {
            const char *name = sigabbrev_np(sig);
            if (name && strlen(name) == static_cast<size_t>(at - p) && memcmp(name, p, static_cast<size_t>(at - p)) == 0)
                number = sig;
        }
    }
    // Catches an unknown name, which leaves 0, as well as a number outside 1 to 64.
    if (number < 1 || number > 64)
        return false;
    s.signals[s.signal_count++] = {point, static_cast<int>(number)};
    return true;
}

bool take_power_cut(const char *p, const char *end)
{
    sim_settings &s = settings_in_reading();
    // The flag follows the last item read: one that does not parse clears it, even if an earlier
    // one had set it.
    s.has_power_cut = parse_point(p, end, POINT_TRANSFER, s.power_cut);
    return s.has_power_cut;
}

void apply_faults(const char *name, const char *value)
{
    for_each_item(name, value, take_fault);
}
void apply_fates(const char *name, const char *value)
{
    for_each_item(name, value, take_fate, '\n'); // command lines may hold commas
}
void apply_clock_start(const char *name, const char *value)
{
    for_each_item(name, value, take_clock_start);
}
void apply_clock_back(const char *name, const char *value)
{
    for_each_item(name, value, take_clock_back);
}
void apply_signals(const char *name, const char *value)
{
    for_each_item(name, value, take_signal);
}
void apply_power_cut(const char *name, const char *value)
{
    for_each_item(name, value, take_power_cut);
}
void apply_no_bus(const char *, const char *value)
{
    settings_in_reading().no_bus = setting_on(value);
}
void apply_in_boot_loader(const char *, const char *value)
{
    settings_in_reading().in_boot_loader = setting_on(value);
}
void apply_real_time(const char *, const char *value)
{
    settings_in_reading().real_time = setting_on(value);
}
// Bare: /bin/sh, through the C library's system(). A shell of its own is
// started as system() starts /bin/sh (named "sh", so that busybox runs its
// ash), and only needs to be a program the host can run; the variable then
// holds its absolute path.
bool shell_setting(const char *value, const launch_image &, char *out, size_t size)
{
    struct stat st {};
    // A bare --shell becomes "1", which apply_shell reads as on with no path, since it does not
    // start with a slash.
    if (!value[0]) {
        snprintf(out, size, "1");
        return true;
    }
    // The regular-file test is needed because a directory can pass access() with X_OK too. The
    // value is taken as a path from the current directory; PATH is not searched.
    if (stat(value, &st) != 0 || !S_ISREG(st.st_mode) || access(value, X_OK) != 0) {
        snprintf(out, size, "'%s' is not a program to run", value);
        return false;
    }
    // Stays empty for an absolute path, so the joined result is the value itself; from /home/u,
    // the value bin/ash becomes /home/u/bin/ash.
    char dir[PATH_MAX] = "";
    if (value[0] != '/' && !getcwd(dir, sizeof dir)) {
        snprintf(out, size, "'%s': %s", value, strerror(errno));
        return false;
    }
    // snprintf returns the length it wanted to write, so a result of `size` or more means the path
    // was cut; a cut path could name another file and is refused.
    if (static_cast<size_t>(snprintf(out, size, "%s%s%s", dir, dir[0] ? "/" : "", value)) >= size) {
        snprintf(out, size, "'%s' is too long a path", value);
        return false;
    }
    return true;
}
void apply_shell(const char *, const char *value)
{
    sim_settings &s = settings_in_reading();
    s.shell = setting_on(value);
    // Cleared first, so that "1" turns the shell on without keeping a path from before. Only a
    // value starting with a slash is stored as a path.
    s.shell_path[0] = '\0';
    if (value && value[0] == '/')
        snprintf(s.shell_path, sizeof s.shell_path, "%s", value);
}

// The section names are the first argument of each row, and the rows of one section stand together
// in the table.
constexpr char BOARD[] = "Board";
constexpr char FAULTS[] = "Faults";
constexpr char TIME[] = "Time";
constexpr char COMMANDS[] = "Commands";

// In --help's words, {addresses}, {fault kinds}, {stand-ins} and {bus}
// stand for the board's own: the launcher spells them out.
constexpr board_setting rows[] = {
    launcher_row(BOARD, "--board", "TEXT", "build-information file holding TEXT (no newline added)"),
    launcher_row(BOARD, "--build-info", "FILE", "build-information file holding FILE's bytes"),
    flag_row(BOARD, "--no-bus", "there is no {bus}", "MCUSIM_NO_BUS", apply_no_bus),
    launcher_row(BOARD, "--absent", "ADDR", "no MCU answers at ADDR ({addresses})"),
    flag_row(BOARD, "--in-boot-loader",
             "the board starts with mcu-download held and the MCUs in their\n"
             "boot loader (for clients that drive no lines)",
             "MCUSIM_IN_BOOT_LOADER", apply_in_boot_loader, true),
    launcher_row(BOARD, "--state", "FILE",
                 "the board kept in FILE across runs, its flash written through;\n"
                 "a second run on FILE waits for the first; without PROGRAM,\n"
                 "the kept board is shown and nothing run"),
    // (the MCU models' own rows)
    value_row(FAULTS, "--fail", "KIND[/SEL]:N[:ERRNO]",
              "Nth (or * every) operation of KIND fails (default EIO);\nKIND: {fault kinds}", "MCUSIM_FAULTS",
              fail_setting, apply_faults, ',', 0, true),
    value_row(FAULTS, "--slow", "KIND[/SEL]:N", "the Nth operation of KIND is answered too late (ETIMEDOUT)",
              "MCUSIM_FAULTS", slow_setting, nullptr, ',', 0, true),
    launcher_row(FAULTS, "--swap", "N:PATH[:NEW]", "after the Nth wait PATH is replaced by NEW, or removed"),
    value_row(FAULTS, "--signal", "SIG@N",
              "after the Nth wait the program gets SIG (e.g. HUP@3); also\n"
              "SIG@transfer:N (before the Nth bus transfer), SIG@line:N (after\n"
              "the Nth control-line command)",
              "MCUSIM_SIGNALS", signal_setting, apply_signals, ',', MAX_SIGNALS),
    value_row(FAULTS, "--power-cut", "N",
              "the power goes at the Nth bus transfer (or wait:N, line:N):\n"
              "the program is killed, the lines drop, the MCUs lose all but flash",
              "MCUSIM_POWER_CUT", power_cut_setting, apply_power_cut),
    value_row(FAULTS, "--command-fate", "CMD:N:FATE",
              "the Nth run (or * every) of the command line CMD ends as FATE\n"
              "instead: a signal kills it (HUP, TERM...), an exit status (127:\n"
              "the shell could not run it), or -1[/ERRNO]: system() fails",
              "MCUSIM_COMMAND_FATES", command_fate_setting, apply_fates, '\n', MAX_COMMAND_FATES),
    value_row(TIME, "--clock-start", "SECS", "virtual calendar start (default 1767225600)", "MCUSIM_CLOCK_START",
              clock_start_setting, apply_clock_start),
    value_row(TIME, "--clock-back", "S@N", "after the Nth wait the calendar goes back S seconds", "MCUSIM_CLOCK_BACK",
              clock_back_setting, apply_clock_back, ',', MAX_CLOCK_BACKS),
    flag_row(TIME, "--real-time", "real waits and clocks", "MCUSIM_REAL_TIME", apply_real_time),
    optional_row(COMMANDS, "--shell", "PATH",
                 "run commands through /bin/sh with the stand-ins; with PATH,\n"
                 "through that shell, started as system() starts /bin/sh",
                 "MCUSIM_SHELL", shell_setting, apply_shell),
    // The stand-ins read it themselves.
    flag_row(COMMANDS, "--shell-echo", "stand-ins also print their call (implies --shell)", "MCUSIM_SHELL_ECHO",
             nullptr, false, "--shell"),
    launcher_row(COMMANDS, "--shell-missing", "NAME", "no stand-in NAME: {stand-ins} (implies --shell)", "--shell"),
};

} // namespace

// Off for an unset variable, an empty one and exactly "0"; other text is on, so "no" and "00" both
// count as on.
bool setting_on(const char *value)
{
    return value && value[0] && strcmp(value, "0") != 0;
}

// The span views a constant table with static storage, so it and pointers to its rows stay valid
// for the whole run.
std::span<const board_setting> board_settings()
{
    return rows;
}

// The name is compared whole, dashes included. The board's rows are searched first, so they win
// over a model's option of the same name. The result points into the table itself, which
// is_model_setting relies on.
const board_setting *setting_named(const char *name)
{
    for (const board_setting &row : rows)
        if (strcmp(row.name, name) == 0)
            return &row;
    for (const mcu_model *m : mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            if (strcmp(m->options[i].name, name) == 0)
                return &m->options[i];
    return nullptr;
}

bool is_model_setting(const board_setting &row)
{
    // Decides by address, not by name: the row must lie inside a model's own array. A copy of a
    // model's row would give false, so pass on the reference or pointer that came from the table.
    for (const mcu_model *m : mcu_models())
        if (&row >= m->options && &row < m->options + m->option_count)
            return true;
    return false;
}

} // namespace mcusim

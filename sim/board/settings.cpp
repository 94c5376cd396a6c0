// SPDX-License-Identifier: MIT
// Settings from the environment, and the board state they point to.
#include "settings.h"

#include "line_rules.h"
#include "mcu_model.h"
#include "parse.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace mcusim {
namespace {

constinit sim_settings g_settings{};
constinit bool g_ready = false;
constinit board_header *g_board = nullptr;

void copy_env(char *out, size_t size, const char *name)
{
    const char *value = getenv(name);
    if (!value || strlen(value) >= size) {
        if (value)
            record("sim ignores %s: path too long", name);
        out[0] = '\0';
        return;
    }
    strcpy(out, value);
}

bool env_flag(const char *name)
{
    const char *value = getenv(name);
    return value && value[0] && strcmp(value, "0") != 0;
}

bool parse_fault(const char *p, const char *end)
{
    char why[128];
    fault_rule rule;
    if (g_settings.fault_count >= MAX_FAULTS || !fault_rule_parse(p, static_cast<size_t>(end - p), rule, why, sizeof why))
        return false;
    g_settings.faults[g_settings.fault_count++] = rule;
    return true;
}

// After the fault rules: a fate's runs are counted in the slots after theirs.
bool parse_fate(const char *p, const char *end)
{
    char why[128];
    command_fate fate;
    if (g_settings.fate_count >= MAX_COMMAND_FATES || g_settings.fault_count + g_settings.fate_count >= MAX_FAULTS ||
        !command_fate_parse(p, static_cast<size_t>(end - p), fate, why, sizeof why))
        return false;
    g_settings.fates[g_settings.fate_count++] = fate;
    return true;
}

bool parse_mcu(const char *p, const char *end)
{
    long long v;
    if (g_settings.mcu_count >= MAX_MCUS || !parse_number(p, end, v) || v < 0 || v > 0x7F)
        return false;
    g_settings.mcus[g_settings.mcu_count++] = static_cast<uint8_t>(v);
    return true;
}

bool parse_clock_start(const char *p, const char *end)
{
    long long v;
    if (!parse_number(p, end, v))
        return false;
    g_settings.clock_start = v;
    return true;
}

bool parse_clock_back(const char *p, const char *end)
{
    const char *at = find_char(p, end, '@');
    long long seconds, after;
    if (g_settings.clock_back_count >= MAX_CLOCK_BACKS || at == end || !parse_number(p, at, seconds) ||
        !parse_number(at + 1, end, after) || after < 1)
        return false;
    auto &entry = g_settings.clock_backs[g_settings.clock_back_count++];
    entry.seconds = seconds;
    entry.after_wait = static_cast<uint64_t>(after);
    return true;
}

// N:PATH:REPLACEMENT, the replacement possibly empty; paths hold no ':'.
bool parse_swap(const char *p, const char *end)
{
    const char *colon = find_char(p, end, ':');
    const char *colon2 = colon == end ? end : find_char(colon + 1, end, ':');
    long long after;
    if (g_settings.swap_count >= MAX_SWAPS || colon2 == end || !parse_number(p, colon, after) || after < 1)
        return false;
    auto &entry = g_settings.swaps[g_settings.swap_count];
    const size_t path_len = static_cast<size_t>(colon2 - colon - 1);
    const size_t with_len = static_cast<size_t>(end - colon2 - 1);
    if (path_len == 0 || path_len >= sizeof entry.path || with_len >= sizeof entry.replacement)
        return false;
    memcpy(entry.path, colon + 1, path_len);
    entry.path[path_len] = '\0';
    memcpy(entry.replacement, colon2 + 1, with_len);
    entry.replacement[with_len] = '\0';
    entry.after_wait = static_cast<uint64_t>(after);
    ++g_settings.swap_count;
    return true;
}

// SIG@POINT, SIG a number or a name without "SIG" (HUP); a plain N is a wait.
bool parse_signal(const char *p, const char *end)
{
    const char *at = find_char(p, end, '@');
    long long number = 0;
    run_point point;
    if (g_settings.signal_count >= MAX_SIGNALS || at == end || !parse_point(at + 1, end, POINT_WAIT, point))
        return false;
    if (!parse_number(p, at, number)) {
        for (int sig = 1; sig < 65 && !number; ++sig) {
            const char *name = sigabbrev_np(sig);
            if (name && strlen(name) == static_cast<size_t>(at - p) && memcmp(name, p, static_cast<size_t>(at - p)) == 0)
                number = sig;
        }
    }
    if (number < 1 || number > 64)
        return false;
    g_settings.signals[g_settings.signal_count++] = {point, static_cast<int>(number)};
    return true;
}

bool parse_power_cut(const char *p, const char *end)
{
    g_settings.has_power_cut = parse_point(p, end, POINT_TRANSFER, g_settings.power_cut);
    return g_settings.has_power_cut;
}

constexpr const char *POINT_NAMES[] = {"wait", "transfer", "line"};

void default_standins()
{
    // Next to this library, where the build puts them.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&default_standins), &info) || !info.dli_fname)
        return;
    const char *slash = strrchr(info.dli_fname, '/');
    if (!slash)
        return;
    size_t dir_len = static_cast<size_t>(slash - info.dli_fname);
    if (dir_len + sizeof "/standins" > sizeof g_settings.standins)
        return;
    memcpy(g_settings.standins, info.dli_fname, dir_len);
    memcpy(g_settings.standins + dir_len, "/standins", sizeof "/standins");
}

board_header *map_state(const char *path)
{
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        record("sim cannot open state file %s: %s", path, errno_name(errno));
        return nullptr;
    }
    struct stat st{};
    void *map = MAP_FAILED;
    const size_t size = board_state_size();
    if (fstat(static_cast<int>(fd), &st) == 0 && st.st_size == static_cast<off_t>(size))
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    syscall(SYS_close, fd);
    if (map == MAP_FAILED) {
        record("sim cannot map state file %s", path);
        return nullptr;
    }
    board_header *state = board_state_check(map, size);
    if (!state) {
        record("sim state file %s has another layout", path);
        munmap(map, size);
    }
    return state;
}

// No launcher prepared a board: this process has one of its own.
board_header *private_state()
{
    const size_t size = board_state_size();
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        abort(); // nothing to simulate with; no state is better than a wrong one
    board_state_init(map);
    auto *state = static_cast<board_header *>(map);
    if (env_flag(ENV_IN_BOOT_LOADER))
        board_start_in_boot_loader(*state);
    return state;
}

void init()
{
    int saved = errno;
    // A call back into settings() while they are read sees them as read so far.
    g_ready = true;
    copy_env(g_settings.build_info, sizeof g_settings.build_info, ENV_BUILD_INFO);
    g_settings.has_build_info = g_settings.build_info[0] != '\0';
    g_settings.no_bus = env_flag(ENV_NO_BUS);
    g_settings.mcus_given = getenv(ENV_MCUS) != nullptr;
    for_each_item(ENV_MCUS, parse_mcu);
    for_each_item(ENV_FAULTS, parse_fault);
    for_each_item(ENV_COMMAND_FATES, parse_fate, '\n'); // command lines may hold commas
    g_settings.clock_start = 1767225600; // 2026-01-01 00:00:00 UTC
    for_each_item(ENV_CLOCK_START, parse_clock_start);
    for_each_item(ENV_CLOCK_BACK, parse_clock_back);
    for_each_item(ENV_SWAPS, parse_swap);
    copy_env(g_settings.board_dir, sizeof g_settings.board_dir, ENV_BOARD_DIR);
    for_each_item(ENV_SIGNALS, parse_signal);
    for_each_item(ENV_POWER_CUT, parse_power_cut);
    g_settings.real_time = env_flag(ENV_REAL_TIME);
    g_settings.shell = env_flag(ENV_SHELL);
    copy_env(g_settings.shell_path, sizeof g_settings.shell_path, ENV_SHELL_PATH);
    copy_env(g_settings.standins, sizeof g_settings.standins, ENV_STANDINS);
    if (!g_settings.standins[0])
        default_standins();
    for (const mcu_model *m : mcu_models())
        m->configure();

    copy_env(g_settings.state, sizeof g_settings.state, ENV_STATE);
    board_header *state = g_settings.state[0] ? map_state(g_settings.state) : nullptr;
    g_board = state ? state : private_state();
    errno = saved;
}

} // namespace

const sim_settings &settings()
{
    if (!g_ready)
        init();
    return g_settings;
}

board_header &board()
{
    if (!g_board)
        settings();
    return *g_board;
}

bool parse_point(const char *text, const char *end, point_kind plain, run_point &out)
{
    point_kind kind = plain;
    const char *colon = find_char(text, end, ':');
    if (colon != end) {
        bool known = false;
        for (unsigned k = 0; k < std::size(POINT_NAMES) && !known; ++k) {
            const size_t n = strlen(POINT_NAMES[k]);
            if (static_cast<size_t>(colon - text) == n && memcmp(text, POINT_NAMES[k], n) == 0) {
                kind = static_cast<point_kind>(k);
                known = true;
            }
        }
        if (!known)
            return false;
        text = colon + 1;
    }
    long long n;
    if (!parse_number(text, end, n) || n < 1)
        return false;
    out = {kind, static_cast<uint64_t>(n)};
    return true;
}

trace_stamp trace_now()
{
    if (settings().real_time) {
        timespec ts{};
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
        return {static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000, true};
    }
    return {static_cast<long long>(board().elapsed_ns / 1000), false};
}

void format_point(const run_point &point, char *out, size_t size)
{
    snprintf(out, size, "%s:%llu", POINT_NAMES[point.kind], static_cast<unsigned long long>(point.n));
}

bool for_each_item(const char *name, bool (*item)(const char *begin, const char *end), char separator)
{
    const char *value = getenv(name);
    if (!value)
        return false;
    const char *p = value;
    while (*p) {
        const char *end = strchr(p, separator);
        if (!end)
            end = p + strlen(p);
        if (end != p && !item(p, end))
            record("sim ignores %s item '%.*s'", name, static_cast<int>(end - p), p);
        p = *end ? end + 1 : end;
    }
    return true;
}

} // namespace mcusim

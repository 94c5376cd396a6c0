// SPDX-License-Identifier: MIT
// Settings from the environment, and the board state they point to.
#include "settings.h"

#include "settings_table.h"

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

// Reads the board's settings from the environment into one plain struct, then finds the board
// state they point to. The first call of settings() or board() runs init(), which takes the
// settings' rows, then the files, folders and MCU list, and the state last. The state is a shared
// mapping of the state file, or a private one when no file is named or it cannot be used. Both
// globals are initialized at compile time, so a call before the program's constructors finds them
// valid. The list parsers append to the struct through for_each_item(), which reports what they
// refuse.
constinit sim_settings g_settings{};
constinit bool g_ready = false;
constinit board_header *g_board = nullptr;

// A value that does not fit with its terminator is dropped whole, as a path cut short could name
// another file. An unset variable gives an empty string too, but without a record.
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

bool parse_mcu(const char *p, const char *end)
{
    long long v;
    // The table's room is checked first, so a ninth address is refused rather than written past
    // the end. I2C addresses have seven bits, hence 0x7F. A repeated address takes a slot of its
    // own.
    if (g_settings.mcu_count >= MAX_MCUS || !parse_number(p, end, v) || v < 0 || v > 0x7F)
        return false;
    g_settings.mcus[g_settings.mcu_count++] = static_cast<uint8_t>(v);
    return true;
}

// N:PATH:REPLACEMENT, the replacement possibly empty; paths hold no ':'.
bool parse_swap(const char *p, const char *end)
{
    const char *colon = find_char(p, end, ':');
    // With no first colon this is `end` as well, so one test below refuses both incomplete forms.
    // "3:/a/b:" gives wait 3, path "/a/b" and an empty replacement.
    const char *colon2 = colon == end ? end : find_char(colon + 1, end, ':');
    long long after;
    if (g_settings.swap_count >= MAX_SWAPS || colon2 == end || !parse_number(p, colon, after) || after < 1)
        return false;
    // The entry counts only once swap_count is raised at the end, so a refused item leaves no
    // half-filled swap.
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

// Indexed by point_kind, both in reading and in writing: the order must stay that of the enum.
constexpr const char *POINT_NAMES[] = {"wait", "transfer", "line"};

void default_standins()
{
    // Next to this library, where the build puts them.
    Dl_info info{};
    // The address of a function of this library makes dladdr name the library's own file.
    if (!dladdr(reinterpret_cast<void *>(&default_standins), &info) || !info.dli_fname)
        return;
    const char *slash = strrchr(info.dli_fname, '/');
    if (!slash)
        return;
    size_t dir_len = static_cast<size_t>(slash - info.dli_fname);
    // sizeof counts the terminator: "/standins" needs 10 bytes after the folder. When it does not
    // fit, the setting stays empty.
    if (dir_len + sizeof "/standins" > sizeof g_settings.standins)
        return;
    memcpy(g_settings.standins, info.dli_fname, dir_len);
    memcpy(g_settings.standins + dir_len, "/standins", sizeof "/standins");
}

board_header *map_state(const char *path)
{
    // The raw system call goes straight to the kernel, past any preloaded open().
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        record("sim cannot open state file %s: %s", path, errno_name(errno));
        return nullptr;
    }
    struct stat st{};
    void *map = MAP_FAILED;
    const size_t size = board_state_size();
    // The size must match exactly: touching a mapped page beyond the end of a shorter file would
    // raise SIGBUS. MAP_SHARED lets every process that maps the file see the same board, and the
    // mapping outlives the descriptor.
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
    // Needs the settings already read, which is why init() makes the state last.
    if (g_settings.in_boot_loader)
        board_start_in_boot_loader(*state);
    return state;
}

void init()
{
    // The first use may come in the middle of a program's call, whose errno must not change
    // through the reading.
    int saved = errno;
    // A call back into settings() while they are read sees them as read so far.
    g_ready = true;
    g_settings.clock_start = 1767225600; // 2026-01-01 00:00:00 UTC
    // The settings' rows, the models' after the board's: the fault rules
    // before the command fates, which count their runs after them.
    auto take = [](const board_setting &row) {
        // Rows without an apply are passed over before getenv, which the launcher's rows would
        // hand a null name. A variable set to nothing still reaches apply.
        if (const char *value = row.apply ? getenv(row.env) : nullptr)
            row.apply(row.env, value);
    };
    for (const board_setting &row : board_settings())
        take(row);
    for (const mcu_model *m : mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            take(m->options[i]);
    // The board's own files and folders, and the MCUs that answer.
    copy_env(g_settings.build_info, sizeof g_settings.build_info, ENV_BUILD_INFO);
    g_settings.has_build_info = g_settings.build_info[0] != '\0';
    if (const char *mcus = getenv(ENV_MCUS)) {
        // Set even when the list is empty or all its items are refused: then no address is listed,
        // which differs from an unset variable.
        g_settings.mcus_given = true;
        for_each_item(ENV_MCUS, mcus, parse_mcu);
    }
    if (const char *swaps = getenv(ENV_SWAPS))
        for_each_item(ENV_SWAPS, swaps, parse_swap);
    copy_env(g_settings.board_dir, sizeof g_settings.board_dir, ENV_BOARD_DIR);
    copy_env(g_settings.standins, sizeof g_settings.standins, ENV_STANDINS);
    if (!g_settings.standins[0])
        default_standins();

    copy_env(g_settings.state, sizeof g_settings.state, ENV_STATE);
    board_header *state = g_settings.state[0] ? map_state(g_settings.state) : nullptr;
    g_board = state ? state : private_state();
    errno = saved;
}

} // namespace

// Hands out the settings writable and starts no reading, unlike settings().
sim_settings &settings_in_reading()
{
    return g_settings;
}

const sim_settings &settings()
{
    if (!g_ready)
        init();
    return g_settings;
}

board_header &board()
{
    // Called for its effect alone: init() sets g_board.
    if (!g_board)
        settings();
    return *g_board;
}

// "transfer:25" gives POINT_TRANSFER and 25; a bare "25" takes the kind `plain`. `out` is written
// only on success.
bool parse_point(const char *text, const char *end, point_kind plain, run_point &out)
{
    point_kind kind = plain;
    const char *colon = find_char(text, end, ':');
    if (colon != end) {
        bool known = false;
        for (unsigned k = 0; k < std::size(POINT_NAMES) && !known; ++k) {
            const size_t n = strlen(POINT_NAMES[k]);
            // Lengths are compared too, so neither "wai:3" nor ":3" passes for a wait.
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
        // Both stamps are in microseconds, the flag telling real time from virtual: 2 s and 500000
        // ns make 2000500.
        return {static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000, true};
    }
    return {static_cast<long long>(board().elapsed_ns / 1000), false};
}

void format_point(const run_point &point, char *out, size_t size)
{
    snprintf(out, size, "%s:%llu", POINT_NAMES[point.kind], static_cast<unsigned long long>(point.n));
}

void for_each_item(const char *name, const char *value, bool (*item)(const char *begin, const char *end),
                   char separator)
{
    const char *p = value;
    while (*p) {
        const char *end = strchr(p, separator);
        if (!end)
            end = p + strlen(p);
        // Empty pieces are skipped without a record, so "a,,b," gives just a and b. An item is not
        // terminated, so callbacks must stop at `end`.
        if (end != p && !item(p, end))
            record("sim ignores %s item '%.*s'", name, static_cast<int>(end - p), p);
        p = *end ? end + 1 : end;
    }
}

} // namespace mcusim

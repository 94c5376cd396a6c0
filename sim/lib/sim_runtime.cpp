// Configuration, board state, transcript and fault injection of the preload
// library. The library's own file I/O goes through syscall() so that it never
// passes through its own wrappers, nor through a sanitizer's.
#include "sim_runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Kept above the descriptors a program normally uses, so the program's own
// open() calls get the numbers they would get on the device.
constexpr int TRANSCRIPT_FD_FLOOR = 900;

// Filled once by init() and read through config(). Like the rest of this state it is
// constant-initialized, so it is usable before any constructor has run.
constinit sim_config g_config{};
constinit bool g_ready = false;
constinit board_state *g_board = nullptr;
// Used when no launcher prepared a state file: the board lives and dies
// with this process.
alignas(board_state) constinit unsigned char g_private_board[sizeof(board_state)]{};

// Negative means not open; write_line() opens the transcript when the first line is due.
constinit int g_transcript_fd = -1;

constexpr size_t LINE_SIZE = 32768;
// The line under construction. record() formats into the same buffer, so it must not run between
// line_start() and line_end().
constinit char g_line[LINE_SIZE]{};
constinit size_t g_line_len = 0;

constexpr unsigned EVENT_SLOTS = 8;
constexpr size_t EVENT_SIZE = 200;
// Holds what the loaders report during a transfer until the line of the operation itself has been
// written.
constinit char g_events[EVENT_SLOTS][EVENT_SIZE]{};
constinit unsigned g_event_count = 0;

long raw_open(const char *path, int flags, int mode)
{
    return syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

void raw_close(int fd)
{
    syscall(SYS_close, fd);
}

int open_transcript()
{
    long fd = raw_open(g_config.transcript, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // If no number that high can be had, for example under a low descriptor limit, the original
    // descriptor is kept and used.
    long high = syscall(SYS_fcntl, static_cast<int>(fd), F_DUPFD_CLOEXEC, TRANSCRIPT_FD_FLOOR);
    if (high >= 0) {
        raw_close(static_cast<int>(fd));
        fd = high;
    }
    return static_cast<int>(fd);
}

// Appends one finished line (text plus '\n') to the transcript.
void write_line(char *text, size_t len)
{
    // Reads g_config directly because warn() gets here while init() is still running, when
    // config() would start init() again.
    if (!g_config.transcript[0])
        return;
    int saved = errno;
    // Overwrites the byte after the text, so callers must leave one byte of the buffer free.
    text[len++] = '\n';
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_transcript_fd < 0)
            g_transcript_fd = open_transcript();
        if (g_transcript_fd < 0)
            break;
        size_t done = 0;
        long n = 0;
        // A write may take only part of the line; the loop goes on from there.
        while (done < len) {
            n = syscall(SYS_write, g_transcript_fd, text + done, len - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == len)
            break;
        // A program that closes every descriptor takes ours too: reopen once.
        if (n < 0 && errno == EBADF && done == 0) {
            g_transcript_fd = -1;
            continue;
        }
        break;
    }
    errno = saved;
}

void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Usable during init(), unlike record(), which asks config() first. It has its own buffer and so
// leaves a line under construction intact.
void warn(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // A message of 600 characters is cut to 510, which leaves room for the newline.
    size_t len = static_cast<size_t>(n) < sizeof text - 1 ? static_cast<size_t>(n) : sizeof text - 2;
    write_line(text, len);
}

// A value that does not fit is dropped with a warning, since a truncated path would name a
// different file. Callers see it as an empty string, the same as an unset variable.
void copy_env(char *out, size_t size, const char *name)
{
    const char *value = getenv(name);
    if (!value || strlen(value) >= size) {
        if (value)
            warn("sim ignores %s: path too long", name);
        out[0] = '\0';
        return;
    }
    strcpy(out, value);
}

// Anything but an empty value or exactly "0" switches the flag on, so "no" counts as on.
bool env_flag(const char *name)
{
    const char *value = getenv(name);
    return value && value[0] && strcmp(value, "0") != 0;
}

// Parses a whole number that fills [text, end); base prefixes allowed.
bool parse_number(const char *text, const char *end, long long &out)
{
    // At most 30 characters, so the copy and its terminator fit in buf. The copy is needed because
    // the item ends at a comma or colon, not at a null byte.
    if (text == end || end - text > 30)
        return false;
    char buf[32];
    memcpy(buf, text, static_cast<size_t>(end - text));
    buf[end - text] = '\0';
    char *stop = nullptr;
    // strtoll() reports overflow only through errno, so an old value must not be left in it.
    errno = 0;
    long long v = strtoll(buf, &stop, 0);
    // Base 0 reads "0x51" as 81 and "010" as 8. Trailing characters such as in "3x" stop the scan
    // early and fail here.
    if (errno || stop != buf + (end - text))
        return false;
    out = v;
    return true;
}

// Calls item(begin, end) for each comma-separated item of the variable.
template <typename Item>
void for_each_item(const char *name, Item &&item)
{
    const char *value = getenv(name);
    if (!value)
        return;
    const char *p = value;
    while (*p) {
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        // Empty items, as in "a,,b", are skipped without a word. A rejected item gets a warning
        // and the rest of the list is still read.
        if (end != p && !item(p, end))
            warn("sim ignores %s item '%.*s'", name, static_cast<int>(end - p), p);
        p = *end ? end + 1 : end;
    }
}

// Returns end when the character is absent, which callers test for. It never looks past end, where
// the next item may begin.
const char *find_char(const char *p, const char *end, char c)
{
    while (p < end && *p != c)
        ++p;
    return p;
}

// Reads kind[/selector]:ordinal[:error]. For example, "write/0x49:2:ENXIO" makes the second
// matching write with selector 0x49 fail with ENXIO.
bool parse_fault(const char *p, const char *end)
{
    // The index becomes the fault_kind value, so the names must stay in the order of that
    // enumeration.
    static constexpr const char *KINDS[FAULT_KIND_COUNT] = {
        "open", "addr", "read", "write", "raw", "trigger", "data", "finish"};
    if (g_config.fault_count >= MAX_FAULTS)
        return false;
    fault_rule rule{};
    const char *colon = find_char(p, end, ':');
    const char *slash = find_char(p, colon, '/');
    bool known = false;
    for (unsigned k = 0; k < FAULT_KIND_COUNT; ++k) {
        size_t n = strlen(KINDS[k]);
        if (static_cast<size_t>(slash - p) == n && memcmp(p, KINDS[k], n) == 0) {
            rule.kind = static_cast<fault_kind>(k);
            known = true;
        }
    }
    if (!known || colon == end)
        return false;
    long long v;
    if (slash != colon) {
        if (!parse_number(slash + 1, colon, v) || v < 0 || v > 0xFF)
            return false;
        rule.selected = true;
        rule.selector = static_cast<uint8_t>(v);
    }
    const char *ordinal = colon + 1;
    const char *colon2 = find_char(ordinal, end, ':');
    // Ordinal 0 stands for "every time" and can only be given as '*'; a literal 0 is rejected.
    if (colon2 - ordinal == 1 && *ordinal == '*')
        rule.ordinal = 0;
    else if (parse_number(ordinal, colon2, v) && v >= 1 && v <= 0xFFFFFFFFll)
        rule.ordinal = static_cast<uint32_t>(v);
    else
        return false;
    // The default when no error is named. A trailing colon with nothing after it is an error, not
    // a request for the default.
    rule.error = EIO;
    if (colon2 != end) {
        rule.error = errno_from_name(colon2 + 1, static_cast<size_t>(end - colon2 - 1));
        if (!rule.error)
            return false;
    }
    // A rule's index here also picks its counter in the board's fault_seen, so the order of the
    // rules is part of their meaning when a state file carries counts between processes.
    g_config.faults[g_config.fault_count++] = rule;
    return true;
}

// Reads position:times, so "3:2" spoils two checksum reads of the third page. Zero times is
// accepted and spoils nothing.
bool parse_bad_checksum(const char *p, const char *end)
{
    const char *colon = find_char(p, end, ':');
    long long position, times;
    if (g_config.bad_checksum_count >= MAX_BAD_CHECKSUMS || colon == end ||
        !parse_number(p, colon, position) || !parse_number(colon + 1, end, times) ||
        position < 1 || position > 0xFFFFFFFFll || times < 0 || times > 0xFFFFFFFFll)
        return false;
    auto &entry = g_config.bad_checksums[g_config.bad_checksum_count++];
    entry.position = static_cast<uint32_t>(position);
    entry.times = static_cast<uint32_t>(times);
    return true;
}

bool parse_version(const char *p, const char *end)
{
    long long v;
    if (g_config.version_count >= MAX_VERSIONS || !parse_number(p, end, v) || v < 0 || v > 0xFF)
        return false;
    g_config.versions[g_config.version_count++] = static_cast<uint8_t>(v);
    return true;
}

// Reads seconds@after, so "3600@5" stores 3600 seconds and after_wait 5. The wait count must be at
// least 1; the seconds may have either sign.
bool parse_clock_back(const char *p, const char *end)
{
    const char *at = find_char(p, end, '@');
    long long seconds, after;
    if (g_config.clock_back_count >= MAX_CLOCK_BACKS || at == end ||
        !parse_number(p, at, seconds) || !parse_number(at + 1, end, after) || after < 1)
        return false;
    auto &entry = g_config.clock_backs[g_config.clock_back_count++];
    entry.seconds = seconds;
    entry.after_wait = static_cast<uint64_t>(after);
    return true;
}

bool parse_absent(const char *p, const char *end)
{
    long long v;
    if (!parse_number(p, end, v))
        return false;
    if (v == XO_ADDRESS)
        g_config.absent_xo = true;
    else if (v == QE_ADDRESS)
        g_config.absent_qe = true;
    // Any 7-bit address is accepted, even one without a loader, where it changes nothing. Values
    // outside that range earn a warning.
    return v >= 0 && v <= 0x7F;
}

void default_standins()
{
    // Next to this library, where the build puts them.
    Dl_info info{};
    // Looking up a function of this library yields the path the library itself was loaded from.
    if (!dladdr(reinterpret_cast<void *>(&default_standins), &info) || !info.dli_fname)
        return;
    const char *slash = strrchr(info.dli_fname, '/');
    if (!slash)
        return;
    size_t dir_len = static_cast<size_t>(slash - info.dli_fname);
    // sizeof counts the terminator, so this checks the complete string. If it does not fit, the
    // setting stays empty.
    if (dir_len + sizeof "/standins" > sizeof g_config.standins)
        return;
    memcpy(g_config.standins, info.dli_fname, dir_len);
    memcpy(g_config.standins + dir_len, "/standins", sizeof "/standins");
}

// Returns null after a warning on any failure, and init() then falls back to the private board.
// The mapping is shared, so processes using the same file see each other's changes to the board.
board_state *map_state(const char *path)
{
    long fd = raw_open(path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        warn("sim cannot open state file %s: %s", path, errno_name(errno));
        return nullptr;
    }
    struct stat st{};
    void *map = MAP_FAILED;
    // The size is checked before mapping, because touching mapped pages beyond the end of a file
    // raises SIGBUS.
    if (fstat(static_cast<int>(fd), &st) == 0 && st.st_size == static_cast<off_t>(sizeof(board_state)))
        map = mmap(nullptr, sizeof(board_state), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    // The mapping outlives the descriptor, and closing it frees the number for the program.
    raw_close(static_cast<int>(fd));
    if (map == MAP_FAILED) {
        warn("sim cannot map state file %s", path);
        return nullptr;
    }
    auto *state = static_cast<board_state *>(map);
    // Matching size alone does not prove a matching layout, so the header is checked before the
    // state is used.
    if (state->magic != STATE_MAGIC || state->size != sizeof(board_state)) {
        warn("sim state file %s has another layout", path);
        munmap(map, sizeof(board_state));
        return nullptr;
    }
    return state;
}

// Runs on the first call to config() or board(). Until g_ready is set, nothing called from here
// may use either of them, or init() would start over.
void init()
{
    int saved = errno;
    // Comes first, so that warnings about the later variables have a transcript to go to.
    copy_env(g_config.transcript, sizeof g_config.transcript, "MCUSIM_TRANSCRIPT");
    copy_env(g_config.build_info, sizeof g_config.build_info, "MCUSIM_BUILD_INFO");
    g_config.has_build_info = g_config.build_info[0] != '\0';
    g_config.no_bus = env_flag("MCUSIM_NO_BUS");
    for_each_item("MCUSIM_ABSENT", parse_absent);
    for_each_item("MCUSIM_FAULTS", parse_fault);
    for_each_item("MCUSIM_BAD_CHECKSUM", parse_bad_checksum);
    for_each_item("MCUSIM_VERSION", parse_version);
    // The default applies only when no item was accepted, because accepted ones are appended to
    // the list.
    if (g_config.version_count == 0)
        g_config.versions[g_config.version_count++] = 3;
    g_config.boot_version = 1;
    // The last valid item wins: "1,2" leaves version 2.
    for_each_item("MCUSIM_BOOT_VERSION", [](const char *p, const char *end) {
        long long v;
        if (!parse_number(p, end, v) || v < 0 || v > 0xFF)
            return false;
        g_config.boot_version = static_cast<uint8_t>(v);
        return true;
    });
    g_config.clock_start = 1767225600; // 2026-01-01 00:00:00 UTC
    for_each_item("MCUSIM_CLOCK_START", [](const char *p, const char *end) {
        long long v;
        if (!parse_number(p, end, v))
            return false;
        g_config.clock_start = v;
        return true;
    });
    for_each_item("MCUSIM_CLOCK_BACK", parse_clock_back);
    g_config.real_time = env_flag("MCUSIM_REAL_TIME");
    g_config.shell = env_flag("MCUSIM_SHELL");
    copy_env(g_config.standins, sizeof g_config.standins, "MCUSIM_STANDINS");
    if (!g_config.standins[0])
        default_standins();

    char state_path[PATH_MAX];
    copy_env(state_path, sizeof state_path, "MCUSIM_STATE");
    board_state *state = state_path[0] ? map_state(state_path) : nullptr;
    if (!state) {
        // Built in static storage, so the fallback needs no allocation.
        state = new (g_private_board) board_state;
        board_state_init(*state);
    }
    g_board = state;
    g_ready = true;
    errno = saved;
}

} // namespace

const sim_config &config()
{
    if (!g_ready)
        init();
    return g_config;
}

board_state &board()
{
    if (!g_ready)
        init();
    return *g_board;
}

bool transcript_on()
{
    return config().transcript[0] != '\0';
}

void record(const char *fmt, ...)
{
    if (!transcript_on())
        return;
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(g_line, LINE_SIZE - 1, fmt, ap);
    va_end(ap);
    // Longer text is cut so that write_line() still has its byte for the newline.
    if (n >= 0)
        write_line(g_line, static_cast<size_t>(n) < LINE_SIZE - 1 ? static_cast<size_t>(n) : LINE_SIZE - 2);
    errno = saved;
}

namespace {

void line_vadd(const char *fmt, va_list ap)
    __attribute__((format(printf, 1, 0)));
void line_vadd(const char *fmt, va_list ap)
{
    // Formatting is most of a transfer's cost: skip it when nobody reads it.
    if (!transcript_on())
        return;
    // One byte stays free for the line end.
    size_t room = LINE_SIZE - 1 - g_line_len;
    if (room <= 1)
        return;
    int n = vsnprintf(g_line + g_line_len, room, fmt, ap);
    // vsnprintf() returns the length it wanted, not the length it stored. When the text was cut,
    // only room - 1 characters count.
    if (n > 0)
        g_line_len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

} // namespace

void line_start(const char *fmt, ...)
{
    g_line_len = 0;
    va_list ap;
    va_start(ap, fmt);
    line_vadd(fmt, ap);
    va_end(ap);
}

void line_add(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    line_vadd(fmt, ap);
    va_end(ap);
}

void line_bytes(const uint8_t *data, size_t len)
{
    static constexpr char HEX[] = "0123456789abcdef";
    // Room for the result that follows; an 8 KiB write still fits whole.
    constexpr size_t TAIL = 40;
    if (!transcript_on())
        return;
    for (size_t i = 0; i < len; ++i) {
        // Each byte takes three characters, so 8192 bytes need 24576 of the 32768. Lines with
        // several large messages can still hit the limit and end in dots.
        if (g_line_len + 3 + TAIL >= LINE_SIZE) {
            line_add(" ...");
            return;
        }
        // Digits go straight into the buffer without a terminator; g_line_len alone marks the end
        // of the line.
        g_line[g_line_len++] = ' ';
        g_line[g_line_len++] = HEX[data[i] >> 4];
        g_line[g_line_len++] = HEX[data[i] & 0xF];
    }
}

void line_result(long value, int error)
{
    if (error)
        line_add(" = -1 %s", errno_name(error));
    else
        line_add(" = %ld", value);
}

void line_end()
{
    if (transcript_on())
        write_line(g_line, g_line_len);
    g_line_len = 0;
}

// Events beyond the eighth since the last flush are dropped, and each text is cut to 198
// characters.
void queue_event(const char *fmt, ...)
{
    if (g_event_count >= EVENT_SLOTS || !transcript_on())
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_events[g_event_count++], EVENT_SIZE - 1, fmt, ap);
    va_end(ap);
}

// Call it only after line_end(), since record() overwrites the line buffer.
void flush_events()
{
    for (unsigned i = 0; i < g_event_count; ++i)
        record("%s", g_events[i]);
    g_event_count = 0;
}

// A number without a name is printed into a static buffer that the next such call overwrites.
const char *errno_name(int error)
{
    static char number[16];
    const char *name = strerrorname_np(error);
    if (name)
        return name;
    snprintf(number, sizeof number, "%d", error);
    return number;
}

// Takes a name or a number, so "EIO" and "5" both give 5 on Linux. Zero means not recognized.
int errno_from_name(const char *text, size_t len)
{
    if (len == 0 || len > 20)
        return 0;
    long long v;
    if (text[0] >= '0' && text[0] <= '9')
        return parse_number(text, text + len, v) && v > 0 && v < 4096 ? static_cast<int>(v) : 0;
    for (int e = 1; e < 4096; ++e) {
        const char *name = strerrorname_np(e);
        if (name && strlen(name) == len && memcmp(name, text, len) == 0)
            return e;
    }
    return 0;
}

// Each rule counts the calls that match it, and fires when its count reaches the ordinal. All
// rules are visited even after one has fired, so that the counts of later ones stay right; the
// first rule to fire sets the error.
int fault_check(const fault_probe *probes, unsigned count)
{
    const sim_config &cfg = config();
    board_state &state = board();
    int error = 0;
    for (unsigned r = 0; r < cfg.fault_count; ++r) {
        const fault_rule &rule = cfg.faults[r];
        for (unsigned p = 0; p < count; ++p) {
            if (probes[p].kind != rule.kind)
                continue;
            if (rule.selected && probes[p].selector != rule.selector)
                continue;
            uint32_t seen = ++state.fault_seen[r];
            if (!error && (rule.ordinal == 0 || rule.ordinal == seen))
                error = rule.error;
            // One call counts once per rule, even if several of its probes would match.
            break;
        }
    }
    return error;
}

void copy_escaped(char *out, size_t size, const char *text)
{
    size_t n = 0;
    // Keeps room for a two-character escape and the terminator on every pass, so a size of 8 takes
    // at most six plain characters. The size must be at least 1.
    for (; *text && n + 2 < size; ++text) {
        if (*text == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else {
            out[n++] = *text;
        }
    }
    out[n] = '\0';
}

// Finds the definition that comes after this library in the search order, which lets a wrapper
// reach the function it covers. The lookup leaves errno as the program had it.
void *next_symbol(const char *name)
{
    int saved = errno;
    void *sym = dlsym(RTLD_NEXT, name);
    errno = saved;
    return sym;
}

} // namespace mcusim

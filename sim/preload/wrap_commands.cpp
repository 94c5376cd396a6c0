// SPDX-License-Identifier: MIT
// Commands given to system() and records sent to the system log. A control
// line changes when its "gpio w|c LINE" command completes: at once, as the
// text says, unless a fate rule ends the command otherwise; in shell mode
// the text really runs, with stand-ins for the device's commands, and a
// line changes when its gpio stand-in has run to its end. The shell is
// /bin/sh through the C library's own system(), or another one started as
// system() starts /bin/sh.
#include "bus_fds.h"
#include "i2c_dev.h"
#include "interpose.h"
#include "run_points.h"

#include "board/faults.h"
#include "board/line_rules.h"
#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern "C" {
void __syslog_chk(int priority, int flag, const char *fmt, ...);
void __vsyslog_chk(int priority, int flag, const char *fmt, va_list ap);
}

namespace mcusim {
namespace {

constexpr size_t TEXT_SIZE = 16384;
constexpr unsigned ENV_SLOTS = 4096;

bool standin_exists(const char *name)
{
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/%s", settings().standins, name);
    return syscall(SYS_faccessat, AT_FDCWD, path, X_OK) == 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// One word of a simple command, with one layer of quotes taken off.
struct word {
    const char *begin, *end;
    bool is(const char *text) const
    {
        size_t n = strlen(text);
        return static_cast<size_t>(end - begin) == n && memcmp(begin, text, n) == 0;
    }
};

// A line command completed. The wire log gets what the MCUs see of it: a
// line that goes high or low, not one driven as it was (never driven is
// low).
void apply_line(unsigned id, char state)
{
    if ((board().lines[id] == LINE_ASSERTED) != (state == LINE_ASSERTED))
        wire_line(LINE_NAMES[id], state);
    line_command(board(), id, state);
    record("line %s %c", LINE_NAMES[id], state);
    point_reached(POINT_LINE, board().line_commands);
    trace_record(trace_now(), "line %s %c", LINE_NAMES[id], state);
}

// "w LINE" or "c LINE", as a gpio stand-in reports it; false when it is not.
bool apply_line_words(const word &action, const word &line)
{
    char state;
    if (action.is("w"))
        state = LINE_ASSERTED;
    else if (action.is("c"))
        state = LINE_RELEASED;
    else
        return false;
    for (unsigned id = 0; id < LINE_COUNT; ++id) {
        if (line.is(LINE_NAMES[id])) {
            apply_line(id, state);
            return true;
        }
    }
    return false;
}

void apply_simple_command(const char *p, const char *end)
{
    word words[3];
    unsigned n = 0;
    while (n < 3) {
        while (p < end && is_space(*p))
            ++p;
        if (p == end)
            break;
        const char *start = p;
        while (p < end && !is_space(*p))
            ++p;
        word w{start, p};
        if (w.end - w.begin >= 2 && (*w.begin == '\'' || *w.begin == '"') && w.end[-1] == *w.begin) {
            ++w.begin;
            --w.end;
        }
        words[n++] = w;
    }
    if (n < 3)
        return;
    // The command may be named by a path ending in /gpio.
    const char *name = words[0].begin;
    for (const char *q = words[0].begin; q < words[0].end; ++q)
        if (*q == '/')
            name = q + 1;
    if (!word{name, words[0].end}.is("gpio"))
        return;
    apply_line_words(words[1], words[2]);
}

void apply_line_commands(const char *text)
{
    const char *p = text;
    while (*p) {
        const char *end = p;
        while (*end && !strchr(";&|\n()", *end))
            ++end;
        apply_simple_command(p, end);
        p = *end ? end + 1 : end;
    }
}

// The LED script lives in /sbin on the device; here its stand-in does.
const char *map_command(const char *command)
{
    static char mapped[TEXT_SIZE + PATH_MAX];
    size_t n = sizeof LED_SCRIPT - 1;
    if (strncmp(command, LED_SCRIPT, n) != 0)
        return command;
    char next = command[n];
    if (next && !is_space(next) && !strchr(";&|\n)", next))
        return command; // another file that merely starts with the name
    // Missing on purpose: let the shell look for the device's path and say so.
    if (!standin_exists("signal-led.sh"))
        return command;
    int len = snprintf(mapped, sizeof mapped, "%s/signal-led.sh%s", settings().standins, command + n);
    return len > 0 && static_cast<size_t>(len) < sizeof mapped ? mapped : command;
}

bool is_self(const char *begin, const char *end)
{
    const char *NAME = LIBRARY_NAME;
    constexpr size_t N = sizeof LIBRARY_NAME - 1;
    const char *base = begin;
    for (const char *q = begin; q < end; ++q)
        if (*q == '/')
            base = q + 1;
    return static_cast<size_t>(end - base) == N && memcmp(base, NAME, N) == 0;
}

// The commands run as on the device, without the simulator inside them, and
// find the stand-ins first on PATH. Returns the environment to run them in.
char **command_environment(const char *line_events)
{
    static char *env[ENV_SLOTS];
    static char path_entry[PATH_MAX + 8192];
    static char preload_entry[8192];
    static char line_events_entry[PATH_MAX + 64];
    unsigned n = 0;
    bool has_path = false;
    for (char **e = environ; *e; ++e) {
        if (n + 3 >= ENV_SLOTS)
            return environ;
        if (strncmp(*e, "PATH=", 5) == 0) {
            snprintf(path_entry, sizeof path_entry, "PATH=%s:%s", settings().standins, *e + 5);
            env[n++] = path_entry;
            has_path = true;
        } else if (strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            size_t len = 0;
            const char *p = *e + 11;
            while (*p) {
                const char *end = p;
                while (*end && *end != ':' && *end != ' ')
                    ++end;
                size_t item = static_cast<size_t>(end - p);
                if (item && !is_self(p, end) && len + item + 1 < sizeof preload_entry - 12) {
                    if (len)
                        preload_entry[11 + len++] = ':';
                    memcpy(preload_entry + 11 + len, p, item);
                    len += item;
                }
                p = *end ? end + 1 : end;
            }
            if (len) {
                memcpy(preload_entry, "LD_PRELOAD=", 11);
                preload_entry[11 + len] = '\0';
                env[n++] = preload_entry;
            }
        } else {
            env[n++] = *e;
        }
    }
    if (!has_path) {
        snprintf(path_entry, sizeof path_entry, "PATH=%s:/usr/local/bin:/usr/bin:/bin", settings().standins);
        env[n++] = path_entry;
    }
    if (line_events[0]) {
        snprintf(line_events_entry, sizeof line_events_entry, "%s=%s", ENV_LINE_EVENTS, line_events);
        env[n++] = line_events_entry;
    }
    env[n] = nullptr;
    return env;
}

// Where this process's gpio stand-ins report the lines they changed: beside
// the board's state, one file a process. Empty when there is no board file.
const char *line_events_path()
{
    static char path[PATH_MAX + 32];
    if (!settings().state[0])
        return "";
    snprintf(path, sizeof path, "%s.lines-%ld", settings().state, static_cast<long>(syscall(SYS_getpid)));
    return path;
}

// The lines the stand-ins changed, in the order they did; the file goes.
void apply_line_events(const char *path)
{
    static char text[4096];
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    size_t held = 0;
    for (long got; held + 1 < sizeof text &&
                   (got = syscall(SYS_read, fd, text + held, sizeof text - 1 - held)) > 0;)
        held += static_cast<size_t>(got);
    syscall(SYS_close, fd);
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    text[held] = '\0';
    for (char *p = text; *p;) {
        char *end = strchr(p, '\n');
        if (!end)
            break; // a stand-in cut short mid-line completed nothing
        const char *space = static_cast<const char *>(memchr(p, ' ', static_cast<size_t>(end - p)));
        if (space)
            apply_line_words(word{p, space}, word{space + 1, end});
        p = end + 1;
    }
}

// What glibc's system() does, with `shell` in /bin/sh's place: SIGINT and
// SIGQUIT ignored and SIGCHLD blocked in the caller while the command runs;
// the shell started as "sh -c COMMAND" with the caller's mask, and with
// SIGINT and SIGQUIT at their defaults unless the caller ignored them; a
// shell that cannot be started is an exit status of 127.
int system_with(const char *shell, const char *command)
{
    struct sigaction ignore {}, intr {}, quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &intr);
    sigaction(SIGQUIT, &ignore, &quit);
    sigset_t child, caller;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &caller);

    sigset_t defaults;
    sigemptyset(&defaults);
    if (intr.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGINT);
    if (quit.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &caller);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid;
    int status = 127 << 8;
    if (posix_spawn(&pid, shell, nullptr, &attr, argv, environ) == 0) {
        while (waitpid(pid, &status, 0) != pid) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    posix_spawnattr_destroy(&attr);
    const int error = errno;
    sigaction(SIGINT, &intr, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
    sigprocmask(SIG_SETMASK, &caller, nullptr);
    errno = error;
    return status;
}

// The fate rule due for this run of `command`, if one is; each rule counts
// the runs of its command line, across the run's processes.
const command_fate *fate_of(const char *command)
{
    const sim_settings &cfg = settings();
    const command_fate *due = nullptr;
    for (unsigned i = 0; i < cfg.fate_count; ++i) {
        const command_fate &fate = cfg.fates[i];
        if (strcmp(fate.command, command) != 0)
            continue;
        const uint32_t seen = __atomic_add_fetch(&board().fault_seen[cfg.fault_count + i], 1, __ATOMIC_RELAXED);
        if (!due && (fate.ordinal == 0 || fate.ordinal == seen))
            due = &fate;
    }
    return due;
}

void log_record(int priority, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void log_record(int priority, const char *fmt, va_list ap)
{
    static char text[4096];
    static char escaped[2 * sizeof text];
    int saved = errno;
    vsnprintf(text, sizeof text, fmt, ap); // %m sees the caller's errno
    copy_escaped(escaped, sizeof escaped, text);
    record("syslog %d %s", priority, escaped);
    errno = saved;
}

} // namespace
} // namespace mcusim

using namespace mcusim;

MCUSIM_EXPORT int system(const char *command)
{
    auto real = MCUSIM_REAL(int (*)(const char *), system);
    const sim_settings &cfg = settings();
    if (!command) { // "is there a shell?"
        if (cfg.shell_path[0])
            return system_with(cfg.shell_path, "exit 0") == 0;
        return cfg.shell ? real(nullptr) : 1;
    }
    int saved = errno;
    bus_check_all_outside(); // what the program flushed before the command
    static char text[TEXT_SIZE];
    copy_escaped(text, sizeof text, command);
    record("cmd %s", text);
    if (const command_fate *fate = fate_of(command)) {
        char how[64];
        command_fate_describe(*fate, how, sizeof how);
        record("fate %s", how);
        if (command_fate_completes(*fate))
            apply_line_commands(command);
        errno = fate->kind == FATE_SYSTEM_FAILS ? fate->value : saved;
        return command_fate_status(*fate);
    }
    if (!cfg.shell) {
        apply_line_commands(command);
        errno = saved;
        return 0;
    }
    const char *run = map_command(command);
    const char *line_events = line_events_path();
    if (line_events[0])
        syscall(SYS_unlinkat, AT_FDCWD, line_events, 0);
    char **own = environ;
    environ = command_environment(line_events);
    int status = cfg.shell_path[0] ? system_with(cfg.shell_path, run) : real(run);
    int error = errno;
    environ = own;
    if (line_events[0])
        apply_line_events(line_events);
    errno = error;
    return status;
}

MCUSIM_EXPORT void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_record(priority, fmt, ap);
    va_end(ap);
}

MCUSIM_EXPORT void vsyslog(int priority, const char *fmt, va_list ap)
{
    log_record(priority, fmt, ap);
}

MCUSIM_EXPORT void __syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_record(priority, fmt, ap);
    va_end(ap);
}

MCUSIM_EXPORT void __vsyslog_chk(int priority, int, const char *fmt, va_list ap)
{
    log_record(priority, fmt, ap);
}

MCUSIM_EXPORT void openlog(const char *ident, int option, int facility)
{
    record("openlog %s %d %d", ident ? ident : "(null)", option, facility);
}

MCUSIM_EXPORT void closelog()
{
    record("closelog");
}

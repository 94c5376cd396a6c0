// SPDX-License-Identifier: MIT
// Commands given to system() and records sent to the system log. The board's
// control lines follow the "gpio w|c LINE" commands in the text; in shell
// mode the text really runs, with stand-ins for the device's commands.
#include "i2c_dev.h"
#include "interpose.h"
#include "run_points.h"

#include "board/line_rules.h"
#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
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
    char state;
    if (words[1].is("w"))
        state = LINE_ASSERTED;
    else if (words[1].is("c"))
        state = LINE_RELEASED;
    else
        return;
    for (unsigned id = 0; id < LINE_COUNT; ++id) {
        if (words[2].is(LINE_NAMES[id])) {
            line_command(board(), id, state);
            record("line %s %c", LINE_NAMES[id], state);
            point_reached(POINT_LINE, board().line_commands);
            trace_record(trace_now(), "line %s %c", LINE_NAMES[id], state);
        }
    }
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
char **command_environment()
{
    static char *env[ENV_SLOTS];
    static char path_entry[PATH_MAX + 8192];
    static char preload_entry[8192];
    unsigned n = 0;
    bool has_path = false;
    for (char **e = environ; *e; ++e) {
        if (n + 2 >= ENV_SLOTS)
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
    env[n] = nullptr;
    return env;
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
    if (!command) // "is there a shell?"
        return cfg.shell ? real(nullptr) : 1;
    int saved = errno;
    bus_check_all_outside(); // what the program flushed before the command
    static char text[TEXT_SIZE];
    copy_escaped(text, sizeof text, command);
    record("cmd %s", text);
    // With the gpio stand-in taken away nothing drives the lines.
    if (!cfg.shell || standin_exists("gpio"))
        apply_line_commands(command);
    errno = saved;
    if (!cfg.shell)
        return 0;
    const char *run = map_command(command);
    char **own = environ;
    environ = command_environment();
    int status = real(run);
    int error = errno;
    environ = own;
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

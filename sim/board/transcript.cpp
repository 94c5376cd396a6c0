// SPDX-License-Identifier: MIT
// The transcript and the wire log. The files are written with syscall() so
// that this never passes through the library's own wrappers, nor through a
// sanitizer's.
#include "transcript.h"

#include "faults.h"
#include "i2c_message.h"
#include "mcu_event.h"

#include "shared/sim_names.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Kept above the descriptors a program normally uses, so the program's own
// open() calls get the numbers they would get on the device.
constexpr int LOG_FD_FLOOR = 900;

struct log_file {
    const char *env; // the variable that names it
    char path[PATH_MAX];
    int fd;
};

constinit log_file g_transcript{ENV_TRANSCRIPT, "", -1};
constinit log_file g_wire{ENV_WIRE, "", -1};
constinit log_file g_trace{ENV_TRACE, "", -1};
constinit bool g_paths_read = false;

constexpr size_t LINE_SIZE = 32768;
constinit char g_wire_line[LINE_SIZE]{};

constexpr unsigned EVENT_SLOTS = 8;
constexpr size_t EVENT_SIZE = 200; // an event's line
constinit mcu_event g_events[EVENT_SLOTS]{};
constinit unsigned g_event_count = 0;

void vformat_line(log_file &log, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// The logs' paths, once; a path too long for the board is left out, and
// said in the transcript (unless it is the transcript's own).
void read_paths()
{
    if (g_paths_read)
        return;
    g_paths_read = true;
    const char *too_long[3];
    unsigned dropped = 0;
    log_file *const logs[] = {&g_transcript, &g_wire, &g_trace};
    for (log_file *log : logs) {
        const char *value = getenv(log->env);
        if (value && strlen(value) < sizeof log->path)
            strcpy(log->path, value);
        else if (value)
            too_long[dropped++] = log->env;
    }
    for (unsigned i = 0; i < dropped; ++i)
        record("sim ignores %s: path too long", too_long[i]);
}

int open_log(const char *path)
{
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    long high = syscall(SYS_fcntl, static_cast<int>(fd), F_DUPFD_CLOEXEC, LOG_FD_FLOOR);
    if (high >= 0) {
        syscall(SYS_close, fd);
        fd = high;
    }
    return static_cast<int>(fd);
}

// Appends one finished line (text plus '\n'; `text` has room for it).
void write_line(log_file &log, char *text, size_t len)
{
    const char *path = log.path;
    if (!path[0])
        return;
    int saved = errno;
    text[len++] = '\n';
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (log.fd < 0)
            log.fd = open_log(path);
        if (log.fd < 0)
            break;
        size_t done = 0;
        long n = 0;
        while (done < len) {
            n = syscall(SYS_write, log.fd, text + done, len - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == len)
            break;
        // A program that closes every descriptor takes ours too: reopen once.
        if (n < 0 && errno == EBADF && done == 0) {
            log.fd = -1;
            continue;
        }
        break;
    }
    errno = saved;
}

// A trace line: "@USEC " and the text. A file nobody started (the
// responder's) gets its clock line first.
void trace_write(const trace_stamp &stamp, const char *text, size_t len)
{
    static char line[LINE_SIZE + 32];
    if (g_trace.fd < 0) {
        g_trace.fd = open_log(g_trace.path);
        struct stat st {};
        if (g_trace.fd >= 0 && fstat(g_trace.fd, &st) == 0 && st.st_size == 0) {
            char clock[24];
            const int n = snprintf(clock, sizeof clock, "clock %s", stamp.real ? "real" : "virtual");
            write_line(g_trace, clock, static_cast<size_t>(n));
        }
    }
    int at = snprintf(line, sizeof line, "@%lld ", stamp.us);
    if (len > LINE_SIZE - 2)
        len = LINE_SIZE - 2;
    memcpy(line + at, text, len);
    write_line(g_trace, line, static_cast<size_t>(at) + len);
}

void vformat_line(log_file &log, const char *fmt, va_list ap)
{
    static char text[LINE_SIZE];
    int n = vsnprintf(text, LINE_SIZE - 1, fmt, ap);
    if (n >= 0)
        write_line(log, text, static_cast<size_t>(n) < LINE_SIZE - 1 ? static_cast<size_t>(n) : LINE_SIZE - 2);
}

// " xx" for each byte at `at`; false when the line is full.
size_t append_bytes(char *line, size_t at, const uint8_t *data, size_t len)
{
    static constexpr char HEX[] = "0123456789abcdef";
    // Room for the result that follows; an 8 KiB write still fits whole.
    constexpr size_t TAIL = 40;
    for (size_t i = 0; i < len; ++i) {
        if (at + 3 + TAIL >= LINE_SIZE)
            return at + static_cast<size_t>(snprintf(line + at, LINE_SIZE - at, " ..."));
        line[at++] = ' ';
        line[at++] = HEX[data[i] >> 4];
        line[at++] = HEX[data[i] & 0xF];
    }
    return at;
}

} // namespace

bool transcript_on()
{
    read_paths();
    return g_transcript.path[0] != '\0';
}

bool wire_on()
{
    read_paths();
    return g_wire.path[0] != '\0';
}

bool trace_on()
{
    read_paths();
    return g_trace.path[0] != '\0';
}

void trace_record(const trace_stamp &at, const char *fmt, ...)
{
    if (!trace_on())
        return;
    int saved = errno;
    static char text[LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, LINE_SIZE - 2, fmt, ap);
    va_end(ap);
    if (n >= 0)
        trace_write(at, text, static_cast<size_t>(n) < LINE_SIZE - 2 ? static_cast<size_t>(n) : LINE_SIZE - 3);
    errno = saved;
}

void record(const char *fmt, ...)
{
    if (!transcript_on())
        return;
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    vformat_line(g_transcript, fmt, ap);
    va_end(ap);
    errno = saved;
}


void record_pieces(const line_piece *pieces, unsigned count)
{
    // Formatting is most of a transfer's cost: skip it when nobody reads it.
    if (!transcript_on())
        return;
    static char line[LINE_SIZE];
    size_t len = 0;
    for (unsigned i = 0; i < count; ++i) {
        // One byte stays free for the line end.
        const size_t room = LINE_SIZE - 1 - len;
        if (pieces[i].words && room > 1) {
            const int n = snprintf(line + len, room, "%s", pieces[i].words);
            if (n > 0)
                len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
        }
        len = append_bytes(line, len, pieces[i].bytes, pieces[i].len);
    }
    write_line(g_transcript, line, len);
}

result_words::result_words(long value, int error)
{
    if (error)
        snprintf(text, sizeof text, " = -1 %s", errno_name(error));
    else
        snprintf(text, sizeof text, " = %ld", value);
}

void model_event(const mcu_event &event)
{
    if (!transcript_on() && !wire_on() && !trace_on())
        return;
    g_events[g_event_count < EVENT_SLOTS ? g_event_count : EVENT_SLOTS - 1] = event;
    if (g_event_count < EVENT_SLOTS)
        ++g_event_count;
}

void flush_events()
{
    for (unsigned i = 0; i < g_event_count; ++i) {
        char text[EVENT_SIZE];
        event_text(g_events[i], text, sizeof text - 1);
        record("%s", text);
    }
    g_event_count = 0;
}

void drop_events()
{
    g_event_count = 0;
}

void wire_transfer(const i2c_message *msgs, unsigned count, int error, bool late, unsigned refused_at,
                   const trace_stamp &stamp)
{
    if (!wire_on() && !trace_on())
        return;
    size_t at = static_cast<size_t>(snprintf(g_wire_line, LINE_SIZE, "i2c"));
    for (unsigned i = 0; i < count; ++i) {
        const bool read = msgs[i].flags & I2C_MESSAGE_READ;
        at += static_cast<size_t>(snprintf(g_wire_line + at, LINE_SIZE - at, " %c%u@0x%02x", read ? 'r' : 'w',
                                           static_cast<unsigned>(msgs[i].len), msgs[i].address));
        if (!read || !error)
            at = append_bytes(g_wire_line, at, msgs[i].buf, msgs[i].len);
    }
    if (late)
        at += static_cast<size_t>(snprintf(g_wire_line + at, LINE_SIZE - at, " = late"));
    else if (error)
        at += static_cast<size_t>(snprintf(g_wire_line + at, LINE_SIZE - at, " = -1 %s", errno_name(error)));
    else
        at += static_cast<size_t>(snprintf(g_wire_line + at, LINE_SIZE - at, " = ok"));
    if (at > LINE_SIZE - 2)
        at = LINE_SIZE - 2;
    if (trace_on()) {
        int saved = errno;
        char tail[24];
        size_t len = at;
        if (error == ENXIO) {
            // Which address went unanswered: what the trace's NAK is drawn on.
            const int n = snprintf(tail, sizeof tail, " at %u", refused_at);
            len = at + static_cast<size_t>(n) < LINE_SIZE - 2 ? at + static_cast<size_t>(n) : at;
            memcpy(g_wire_line + at, tail, len - at);
        }
        trace_write(stamp, g_wire_line, len);
        for (unsigned i = 0; i < g_event_count; ++i) {
            char line[EVENT_SIZE];
            event_record(g_events[i], line, sizeof line);
            trace_write(stamp, line, strlen(line));
        }
        errno = saved;
    }
    if (!wire_on())
        return;
    write_line(g_wire, g_wire_line, at);
    for (unsigned i = 0; i < g_event_count; ++i) {
        char line[EVENT_SIZE + 1];
        event_text(g_events[i], line, EVENT_SIZE - 1);
        write_line(g_wire, line, strlen(line));
    }
}

void wire_line(const char *name, char level)
{
    if (!wire_on())
        return;
    char line[64];
    const int n = snprintf(line, sizeof line - 1, "line %s %c", name, level);
    if (n > 0 && static_cast<size_t>(n) < sizeof line - 1)
        write_line(g_wire, line, static_cast<size_t>(n));
}

void copy_escaped(char *out, size_t size, const char *text)
{
    size_t n = 0;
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

} // namespace mcusim

// SPDX-License-Identifier: MIT
#include "capture.h"

#include "kernel_trace.h"
#include "session_check.h"
#include "vcd_check.h"

#include "board/input_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mcutrace {
namespace {

// Far more than the annotations of the largest capture allowed (some 60
// bytes for each of its messages' bytes); what sigrok-cli says on stderr
// is only ever shown in part.
constexpr size_t SIGROK_OUTPUT_LIMIT = 256u << 20;
// What is kept of stderr. run_sigrok reads on past this bound and drops the rest, so that the tool
// does not stall on a full pipe.
constexpr size_t SIGROK_COMPLAINT_LIMIT = 64u << 10;
constexpr size_t READ_CHUNK = 64u << 10;

// Chosen once from the capture's first bytes; it then settles the size bound and which reader or
// checker gets the contents.
enum class capture_kind { kernel_trace, vcd, session };

const char *kind_name(capture_kind k)
{
    switch (k) {
    case capture_kind::kernel_trace: return "kernel trace";
    case capture_kind::vcd: return "VCD";
    case capture_kind::session: return "sigrok session";
    }
    return "capture";
}

// The most bytes a capture of kind `k` may have. A value outside the enum ends at 0, which refuses
// a file with any bytes in it.
uint64_t file_limit(capture_kind k)
{
    switch (k) {
    case capture_kind::kernel_trace: return KERNEL_TRACE_FILE_LIMIT;
    case capture_kind::vcd: return VCD_FILE_LIMIT;
    case capture_kind::session: return SESSION_FILE_LIMIT;
    }
    return 0;
}

// A ZIP archive is a session; text that starts with a $keyword is a VCD;
// anything else is taken for a kernel trace, whose reader says what it is not.
capture_kind kind_of(std::string_view head)
{
    // The first signature opens an archive's first entry, the second an archive with no entries. A
    // head shorter than four bytes simply compares unequal.
    if (head.substr(0, 4) == std::string_view("PK\x03\x04", 4) || head.substr(0, 4) == std::string_view("PK\x05\x06", 4))
        return capture_kind::session;
    // Leading blanks and line ends do not count, so a '$' after a blank line still makes a VCD. A
    // head that is empty or all blanks gives npos and goes to the kernel trace reader.
    const size_t first = head.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && head[first] == '$')
        return capture_kind::vcd;
    return capture_kind::kernel_trace;
}

struct tool_output {
    std::string out, err;
};

// Measured on the monotonic clock, so that setting the system's time neither cuts a run short nor
// prolongs it.
double seconds_since(const timespec &start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then corrects the whole seconds: from 1.9 s to 3.1 s
    // it is 2 - 0.8 = 1.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Runs sigrok-cli with its output and its complaints kept apart, for at
// most `timeout_s` seconds (0: no bound) and SIGROK_OUTPUT_LIMIT bytes.
tool_output run_sigrok(const std::string &name, const std::vector<std::string> &args, double timeout_s)
{
    int out[2], err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the tool. The copies dup2 makes below
    // do not carry the flag, so 1 and 2 stay open across the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Taken before the fork, for the child to compare its parent with.
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // It dies with the launcher, and starts as any tool would: no
        // signal blocked or ignored.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a launcher that dies after prctl. If it died before, the
        // child already has another parent and must leave by itself.
        if (getppid() != launcher)
            _exit(127);
        // An exec keeps ignored signals ignored, so they are reset here. The calls for SIGKILL and
        // SIGSTOP fail, which does not matter.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask too survives an exec, hence the empty one.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. Descriptor 2 is the pipe by now, so the launcher gets
        // this line as the tool's complaint and shows it to the user.
        dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        // _exit, not exit: the launcher's exit handlers and its copied stdio buffers must not run
        // or be flushed a second time here.
        _exit(127);
    }
    // While the launcher holds a write end itself, read never reports the end of that pipe, and
    // the loop below would not finish.
    close(out[1]);
    close(err[1]);
    tool_output result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string over; // why it was stopped
    int open_fds = 2;
    // Both pipes are drained together: reading one to its end first could leave the tool blocked
    // on the other. The loop ends when both are closed or a bound is passed.
    while (open_fds > 0 && over.empty()) {
        int wait_ms = -1;
        if (timeout_s > 0) {
            const double left = timeout_s - seconds_since(start);
            if (left <= 0) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", timeout_s);
                over = std::string("sigrok-cli did not finish decoding it in ") + limit + " s (--timeout)";
                break;
            }
            // The added millisecond makes up for the cut to whole ones, so that poll does not wake
            // early and spin: 0.5 s left waits 501 ms. The cap keeps the value within an int; a
            // longer timeout just goes round again.
            wait_ms = static_cast<int>(std::min(left * 1000 + 1, 60000.0));
        }
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how a closed pipe is marked. Any event
            // leads to a read, a hang-up included, since the read then returns 0 and closes it.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
                // Checked after the append, so the text may pass the limit by at most one buffer
                // before the loop stops.
                if (result.out.size() > SIGROK_OUTPUT_LIMIT)
                    over = "sigrok-cli decodes it to more than " + std::to_string(SIGROK_OUTPUT_LIMIT) + " bytes";
                if (result.err.size() > SIGROK_COMPLAINT_LIMIT)
                    result.err.resize(SIGROK_COMPLAINT_LIMIT);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    if (!over.empty())
        kill(pid, SIGKILL);
    for (pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    // Reaped before anything is refused: the refusal throws, and would leave a zombie behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!over.empty())
        capture_refuse(name, over);
    // sigrok-cli exits 0 on a file it cannot read or a channel it cannot
    // find: anything it says on stderr is a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !result.err.empty()) {
        // Only the first line is quoted. With nothing said, the exit status or the signal stands
        // in for it.
        const std::string said = result.err.substr(0, result.err.find('\n'));
        capture_refuse(name, "sigrok-cli cannot decode it: " +
                                 (said.empty() ? WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                                   : std::string("killed by a signal")
                                               : shown(said)));
    }
    return result;
}

// `rate`: the samples a second sigrok-cli numbers them in.
std::vector<seen_message> logic_capture(const std::string &path, capture_kind kind, double timeout_s, double &rate)
{
    // Runs sigrok-cli twice over the same file, first for the sample rate and then for the
    // decoding. Each run has the whole of `timeout_s` to itself.
    std::vector<std::string> base = {"sigrok-cli"};
    if (kind == capture_kind::vcd)
        base.insert(base.end(), {"-I", "vcd"});
    base.insert(base.end(), {"-i", path});
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more);
        return args;
    };
    // "Samplerate: 1000000"
    rate = 0;
    const std::string show = run_sigrok(path, with({"--show"}), timeout_s).out;
    split_lines(show, path, [&](std::string_view line, size_t) {
        uint64_t v = 0;
        if (line.substr(0, 12) == "Samplerate: " && unsigned_in(line.substr(12), 10, UINT64_MAX, v))
            rate = static_cast<double>(v);
    });
    if (rate <= 0)
        capture_refuse(path, "sigrok-cli gives no sample rate for it");
    // The sample numbers asked for here are the only source of the messages' times.
    const tool_output ann = run_sigrok(
        path, with({"-P", "i2c:scl=SCL:sda=SDA", "-A", "i2c=addr-data", "--protocol-decoder-samplenum"}), timeout_s);
    return sigrok_messages(ann.out, rate, path);
}

} // namespace

std::vector<seen_message> sigrok_messages(std::string_view annotations, double rate, const std::string &name)
{
    std::vector<seen_message> out;
    // Whether the last message still takes bytes and NAKs. An address opens it; a start, a
    // repeated start or a stop closes it, and data seen while none is open is dropped.
    bool open = false;
    split_lines(annotations, name, [&](std::string_view line, size_t number) {
        auto refuse = [&](const std::string &what) {
            capture_refuse(name, "sigrok-cli's line " + std::to_string(number) + " '" + shown(line) + "': " + what);
        };
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            return;
        // The number before the '-' is where the annotation begins. "1000030-1000100 i2c-1:
        // Address write: 51" at 1000000 samples a second gives 1.00003 s and address 0x51.
        uint64_t sample = 0;
        if (!unsigned_in(line.substr(0, line.find('-')), 10, UINT64_MAX, sample))
            refuse("no sample number");
        const double t = static_cast<double>(sample) / rate;
        const std::string_view text = line.substr(colon + 2);
        // "Address write: 51", "Data read: 3c": hex after the words.
        auto value = [&](uint64_t high) {
            // The callers have matched a prefix that ends in ": ", so the find succeeds and the
            // value starts two bytes after it.
            uint64_t v = 0;
            if (!unsigned_in(text.substr(text.find(": ") + 2), 16, high, v))
                refuse("not a value from 0 to " + std::to_string(high));
            return static_cast<unsigned>(v);
        };
        if (text == "Start" || text == "Start repeat" || text == "Stop") {
            open = false;
        } else if (text.substr(0, 15) == "Address write: " || text.substr(0, 14) == "Address read: ") {
            wire_message m;
            // Index 8 is the first letter after "Address ": 'r' for a read, 'w' for a write.
            m.read = text[8] == 'r';
            m.address = value(I2C_ADDRESS_LIMIT);
            out.push_back({m, t});
            open = true;
        } else if (open && (text.substr(0, 12) == "Data write: " || text.substr(0, 11) == "Data read: ")) {
            out.back().msg.bytes.push_back(static_cast<uint8_t>(value(0xFF)));
        } else if (open && text == "NACK") {
            // The master's NAK on a read's last byte ends the read as it should.
            wire_message &m = out.back().msg;
            // A NAK counts on any write, and on a read that has no byte yet, where it answers the
            // address.
            if (!(m.read && !m.bytes.empty()))
                m.nak = true;
        }
    });
    if (out.empty())
        capture_refuse(name, "sigrok-cli decoded no I2C message in it");
    return out;
}

std::vector<seen_message> capture_read(const std::string &path, double timeout_s)
{
    // A FIFO or a device is refused before it is opened, as every input is.
    auto cannot = [&](const std::string &why) { throw capture_error("--compare: cannot read '" + path + "': " + why); };
    struct stat st {};
    // `cannot` throws, so nothing after a failed check runs.
    if (stat(path.c_str(), &st) != 0)
        cannot(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        cannot(std::string("is ") + mcusim::file_type_name(st.st_mode) + ", not a regular file");
    // The file may have been replaced since the stat. Without O_NONBLOCK, opening a FIFO would
    // wait for a writer; the fstat below then checks what was really opened.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        cannot(std::strerror(errno));
    // Closes the file on every way out, the exceptions of the readers and of sigrok-cli's run
    // included.
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        cannot("not a regular file");
    // Returns at most `length` bytes, fewer near the end of the file and none past it. pread takes
    // its own offset, so the VCD can be read twice and the session checker can read in any order.
    auto read_at = [&](uint64_t offset, size_t length) {
        std::string bytes(length, '\0');
        const ssize_t got = pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        if (got < 0)
            cannot(std::strerror(errno));
        bytes.resize(static_cast<size_t>(got));
        return bytes;
    };
    const capture_kind kind = kind_of(read_at(0, 4096));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > file_limit(kind))
        capture_refuse(path, std::to_string(size) + " bytes, more than the " + std::to_string(file_limit(kind)) +
                                 " a " + kind_name(kind) + " may have");
    double rate = 0;
    if (kind == capture_kind::session) {
        session_check(read_at, size, path);
        return logic_capture(path, kind, timeout_s, rate);
    }

    // Text, read a chunk at a time: never more than the bound, whatever the
    // file does meanwhile.
    auto read_lines = [&](const line_splitter::line_fn &each) {
        line_splitter lines(path, each);
        uint64_t offset = 0;
        // An empty chunk is the end of the file. A file of 100000 bytes comes as 65536, then
        // 34464, then nothing.
        for (std::string chunk; !(chunk = read_at(offset, READ_CHUNK)).empty(); offset += chunk.size()) {
            // The size was checked before, but the file may have grown since; the bound is applied
            // again before the chunk is fed on.
            if (offset + chunk.size() > file_limit(kind))
                capture_refuse(path, "more than the " + std::to_string(file_limit(kind)) + " bytes a " +
                                         kind_name(kind) + " may have");
            lines.feed(chunk);
        }
        lines.end();
    };
    if (kind == capture_kind::kernel_trace) {
        kernel_trace_reader trace(path);
        read_lines([&](std::string_view line, size_t number) { trace.line(line, number); });
        return trace.finish();
    }
    vcd_checker vcd(path);
    read_lines([&](std::string_view line, size_t number) { vcd.line(line, number); });
    vcd.finish();
    std::vector<seen_message> seen = logic_capture(path, kind, timeout_s, rate);
    // Each message's line, from a second reading: the line of the last time
    // at or before it (sigrok-cli counts samples from the first time).
    size_t next = 0, last_line = 0;
    bool first_seen = false;
    uint64_t first = 0;
    // Undoes the division by `rate` in sigrok_messages. Rounding matters, as the product may fall
    // just below the whole number and a plain cast would lose a sample.
    auto sample_of = [&](const seen_message &m) { return static_cast<uint64_t>(std::llround(m.t_s * rate)); };
    vcd_checker again(path, [&](uint64_t t, size_t line) {
        if (!first_seen) {
            first = t;
            first_seen = true;
        }
        for (; next < seen.size() && first + sample_of(seen[next]) < t; ++next)
            seen[next].line = last_line;
        last_line = line;
    });
    read_lines([&](std::string_view line, size_t number) { again.line(line, number); });
    // What is left lies at or after the last time in the file.
    for (; next < seen.size(); ++next)
        seen[next].line = last_line;
    return seen;
}

} // namespace mcutrace

// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scenario {

// Runs a program under the board simulator and gathers what the run leaves behind for the tests to
// query. `run_program` builds the simulator's command line around a fresh scratch directory,
// forks, reads both output pipes to their end, reaps the child and only then loads the transcript
// and report, before the directory goes away with its `workdir`. The `run_result` queries split
// those stored texts again on each call, so they hold no state of their own. The remaining
// functions choose program paths from the environment and make repeatable image bytes and text for
// the tests.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

// Reads both streams to their end; with `one_line`, the first stream's
// reader stops after its first line and closes its end.
void drain(int fds[2], std::string *sinks[2], bool one_line)
{
    pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        // No time limit here: the loop ends when the writers close their ends, or for stdout in
        // one-line mode when the first line is in.
        if (poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP has to count as readable, because a writer that closed without leaving data
            // may raise it alone, and the end of the stream is seen only by reading. A closed
            // stream is kept as fd -1, which poll ignores.
            if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            const ssize_t got = read(polls[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
                const size_t end = sinks[i]->find('\n');
                // A line may arrive in several chunks, so the search covers everything gathered so
                // far. Text behind the first line end is cut off, and closing the read end makes
                // the program's later writes to stdout fail with a broken pipe.
                if (i == 0 && one_line && end != std::string::npos) {
                    sinks[i]->resize(end + 1);
                    close(polls[i].fd);
                    polls[i].fd = -1;
                    --open_count;
                }
            } else {
                close(polls[i].fd);
                polls[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

// A final line end adds no empty line, but empty lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". A last line without a line end still counts.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> run_result::events(std::initializer_list<std::string_view> kinds) const
{
    std::vector<std::string> picked;
    for (std::string &line : split_lines(transcript)) {
        // For a line without a space, find gives npos and the whole line is the kind. `kind` is a
        // view into `line`, so the line may be moved away only after the last comparison.
        const std::string_view kind = std::string_view(line).substr(0, line.find(' '));
        bool wanted = kinds.size() == 0;
        for (std::string_view k : kinds)
            wanted = wanted || k == kind;
        if (wanted)
            picked.push_back(std::move(line));
    }
    return picked;
}

std::string run_result::flash(std::string_view address) const
{
    // The closing space makes the address match as a whole word, so a longer address that starts
    // the same way is not taken for it. A report without such a line gives an empty string.
    const std::string prefix = "flash " + std::string(address) + " ";
    for (const std::string &line : split_lines(report))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

std::string run_result::lines() const
{
    for (const std::string &line : split_lines(report))
        if (line.rfind("lines ", 0) == 0)
            return line;
    return "";
}

std::vector<std::string> run_result::image_opens() const
{
    std::vector<std::string> opens;
    // The space after the path limits the exclusion to exactly this file; a longer path beginning
    // with it still counts as an image open.
    for (std::string &line : events({"fopen"}))
        if (!line.starts_with("fopen /etc/halvern_build_info "))
            opens.push_back(std::move(line));
    return opens;
}

workdir::workdir()
{
    // Under TMPDIR, as the launcher's own folders: a run's leftovers are
    // then in the folder the run set aside.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mcuflash-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
    // string's own buffer and the path is taken from `pattern` afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

workdir::~workdir()
{
    // The quotes keep a TMPDIR with spaces in one shell word. The command's result is dropped, so
    // a failed removal does not fail the test.
    const std::string command = "rm -rf '" + path_ + "'";
    (void)!system(command.c_str());
}

std::string workdir::file(const std::string &name, const std::vector<uint8_t> &bytes) const
{
    const std::string full = path_ + "/" + name;
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string workdir::file(const std::string &name, std::string_view text) const
{
    // Goes through the byte version, so text is written in binary mode as well, without a
    // terminating zero.
    return file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// The test's own environment may name other builds of the programs, e.g. a
// cross build, and the runner the launcher starts them with.
std::string from_environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

} // namespace

const std::string &mcuflash_path()
{
    // Looked up once, at the first call; later changes to the environment have no effect, and the
    // returned reference stays valid for the rest of the process. The other path functions work
    // the same way.
    static const std::string path = from_environment("MCUFLASH_TEST_BIN", MCUFLASH_BIN);
    return path;
}

const std::string &alt_key_mcuflash_path()
{
    static const std::string path = from_environment("MCUFLASH_ALT_KEY_TEST_BIN", MCUFLASH_ALT_KEY_BIN);
    return path;
}

const std::string &board_client_path()
{
    static const std::string path = from_environment("BOARD_CLIENT_TEST_BIN", BOARD_CLIENT_BIN);
    return path;
}

const std::string &skipping_tool_path()
{
    static const std::string path = from_environment("SKIPPING_TOOL_TEST_BIN", SKIPPING_TOOL_BIN);
    return path;
}

bool foreign_runner()
{
    // Reads the environment on each call, whereas `run_program` keeps the runner it found at its
    // first run.
    return !from_environment("MCUSIM_TEST_RUNNER", "").empty();
}

std::string helpers_missing()
{
    if (!foreign_runner())
        return "";
    // The empty fallback, in place of the build's path, is what tells a helper named in the
    // environment from one that is merely the default.
    if (from_environment("BOARD_CLIENT_TEST_BIN", "").empty() || from_environment("SKIPPING_TOOL_TEST_BIN", "").empty())
        return "MCUSIM_TEST_RUNNER is set, but BOARD_CLIENT_TEST_BIN or SKIPPING_TOOL_TEST_BIN does not name the "
               "target's build of the helper (the host's cannot run under the runner)";
    return "";
}

const std::string &status_probe_path()
{
    static const std::string path = from_environment("STATUS_PROBE_TEST_BIN", STATUS_PROBE_BIN);
    return path;
}

run_result run_program(const std::vector<std::string> &sim_options, const std::vector<std::string> &argv,
                       const run_options &options)
{
    workdir scratch;
    const std::string transcript = scratch.path() + "/transcript";
    const std::string report = scratch.path() + "/report";

    std::vector<std::string> full = {MCUSIM_BIN, "--transcript", transcript, "--report", report,
                                     "--timeout", "60"};
    static const std::string runner = from_environment("MCUSIM_TEST_RUNNER", "");
    static const std::string preload = from_environment("MCUSIM_TEST_PRELOAD", "");
    // The wrapper goes in front of the runner (a host program), or else of
    // the program itself.
    const std::string wrapper = scratch.path() + "/wrapper.sh";
    if (!options.wrapper.empty()) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable and started.
        std::ofstream(wrapper) << "#!/bin/sh\n" << options.wrapper << "\n";
        chmod(wrapper.c_str(), 0755);
    }
    // The wrapper enters the command line in exactly one place. With a runner R it becomes part of
    // the runner's single argument, "<scratch>/wrapper.sh R"; without one it is the first word
    // after "--", and the program follows as its arguments.
    if (!runner.empty())
        full.insert(full.end(), {"--runner", options.wrapper.empty() ? runner : wrapper + " " + runner});
    if (!preload.empty())
        full.insert(full.end(), {"--preload", preload});
    full.insert(full.end(), sim_options.begin(), sim_options.end());
    full.push_back("--");
    if (!options.wrapper.empty() && runner.empty())
        full.push_back(wrapper);
    full.insert(full.end(), argv.begin(), argv.end());

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        // When merged, nothing holds the write end of the second pipe once parent and child have
        // closed theirs, so `drain` sees its end at once and `err` stays empty.
        dup2(options.stdout_pipe_merged ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        // Descriptors the test runner left open would shift the tool's own.
        close_range(3, ~0U, 0);
        // A test started in the background by a non-interactive shell (a
        // stage of the test command) inherits SIGINT and SIGQUIT ignored;
        // the cases that play a Ctrl-C need them as a terminal leaves them.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        std::vector<char *> args;
        // The pointers lead into the strings of `full`, which must stay unchanged until execv; the
        // list has to end with a null pointer.
        for (const std::string &arg : full)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        // The separate exit codes, 99 here and 98 below, let a test tell a sanitizer's stop from
        // the tool's own statuses. The link order check is off because a preloaded library may
        // come before the sanitizer's runtime.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:abort_on_error=0:exitcode=99", 1);
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=98", 1);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips destructors and the flushing of stdio, so the
        // child neither removes the scratch directory it shares with the parent nor prints the
        // parent's buffered output a second time.
        _exit(127);
    }
    // While the parent held these write ends, the pipes would never report their end and `drain`
    // would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string *sinks[2] = {&result.out, &result.err};
    // Must come before waitpid: a child blocked on a full pipe never exits, and waiting for it
    // first would hang both sides.
    drain(fds, sinks, options.stdout_one_line);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is mapped as shells do it, so signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.transcript = read_file(transcript);
    result.report = read_file(report);
    return result;
}

run_result run(const std::vector<std::string> &sim_options, const std::vector<std::string> &args,
               const run_options &options)
{
    std::vector<std::string> argv = {mcuflash_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(sim_options, argv, options);
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The added 1 keeps seed 0 away from state 0, from which the shifts and xors below never
    // leave. Seed 0 starts at state 1 and yields 00 04 9d. The size plays no part, so a longer
    // image begins with the bytes of a shorter one from the same seed.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<uint8_t> xo_image(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes = random_bytes(size, seed);
    const uint8_t header[] = {0x00, 0x20, 0xC5};
    // Sets bytes 2 to 4 as far as the image reaches: a size of 4 gets only 00 20, and a size of 2
    // or less is left as it is.
    for (size_t i = 0; i < 3 && 2 + i < size; ++i)
        bytes[2 + i] = header[i];
    return bytes;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so replacing "a" by "aa" ends. `from` must not
    // be empty, as an empty string matches at every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string hex_bytes(const uint8_t *data, size_t size)
{
    std::string text;
    // Just enough for a space, two digits and the terminating zero.
    char item[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(item, sizeof item, i ? " %02x" : "%02x", data[i]);
        text += item;
    }
    return text;
}

} // namespace scenario

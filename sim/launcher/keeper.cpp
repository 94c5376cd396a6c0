// SPDX-License-Identifier: MIT
#include "keeper.h"

#include "errors.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One message on the channel; a pipe writes it whole.
struct note {
    char kind; // 'G': the program's group, 'E': the program ended, 'B': the board, 'D': done
    int32_t group;
    uint64_t dev, ino; // 'B': the board's state file
};

// How long the keeper waits for the run's processes to be gone before it
// lets the board go anyway: only a hang would take so long.
constexpr int GROUP_GONE_LIMIT_MS = 10000;

bool send(int fd, note n)
{
    ssize_t put;
    while ((put = write(fd, &n, sizeof n)) < 0 && errno == EINTR) {
    }
    return put == sizeof n;
}

// The temporary folder's name, before mkdtemp fills it in.
std::string folder_pattern()
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/mcusim.XXXXXX";
}

// Kills what of the run still runs: the program's group, and every process
// that maps the board (one that left the group, 'setsid mcuflash &', still
// writes it). Returns whether any was left to kill.
bool kill_the_run(pid_t group, const note &board)
{
    bool left = false;
    const pid_t self = getpid();
    for (const process_info &p : process_table()) {
        if (!p.runs() || p.pid == self)
            continue;
        if ((group > 0 && p.pgrp == group) || (board.kind == 'B' && maps_file(p.pid, board.dev, board.ino))) {
            kill(p.pid, SIGKILL);
            left = true;
        }
    }
    return left;
}

[[noreturn]] void keep(int from_launcher, int to_launcher)
{
    // Only SIGKILL ends the keeper, and not the one that a shell or
    // timeout(1) sends the launcher's group: it must outlast the launcher.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_NAME, "mcusim-keeper");
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);

    std::string name = folder_pattern();
    const bool made = mkdtemp(name.data()) != nullptr;
    const int error = errno;
    // The folder's name, or the errno of mkdtemp after a zero byte.
    const std::string answer = made ? name : std::string(1, '\0') + std::to_string(error);
    (void)!write(to_launcher, answer.data(), answer.size());
    close(to_launcher);
    if (!made)
        _exit(0);

    pid_t group = 0;
    bool done = false;
    note board{};
    for (;;) {
        note n{};
        const ssize_t got = read(from_launcher, &n, sizeof n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != sizeof n)
            break; // the launcher has gone
        if (n.kind == 'G')
            group = n.group;
        else if (n.kind == 'E')
            group = 0;
        else if (n.kind == 'B')
            board = n;
        else if (n.kind == 'D')
            done = true;
    }
    if (!done) {
        if (group > 0)
            kill(-group, SIGKILL);
        const timespec tick{0, 10 * 1000 * 1000};
        for (int waited = 0; waited < GROUP_GONE_LIMIT_MS && kill_the_run(group, board); waited += 10)
            nanosleep(&tick, nullptr);
    }
    std::error_code ec;
    fs::remove_all(name, ec);
    _exit(0);
}

} // namespace

keeper::keeper()
{
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
        throw setup_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    pid_ = fork();
    if (pid_ < 0)
        throw setup_error(std::string("cannot fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        close(to[1]);
        close(from[0]);
        // Nothing of the launcher's may run on in this copy of it.
        try {
            keep(to[0], from[1]);
        } catch (...) {
        }
        _exit(0);
    }
    close(to[0]);
    close(from[1]);
    to_keeper_ = to[1];
    std::string answer;
    char buf[4096];
    for (ssize_t got; (got = read(from[0], buf, sizeof buf)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        answer.append(buf, static_cast<size_t>(got));
    }
    close(from[0]);
    if (answer.empty() || answer[0] == '\0') {
        const int error = answer.size() > 1 ? std::atoi(answer.c_str() + 1) : EIO;
        close(to_keeper_);
        waitpid(pid_, nullptr, 0);
        throw setup_error("cannot create a directory from " + folder_pattern() + ": " + std::strerror(error));
    }
    dir_ = answer;
}

keeper::~keeper()
{
    send(to_keeper_, {'D', 0, 0, 0});
    close(to_keeper_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void keeper::program_ended()
{
    send(to_keeper_, {'E', 0, 0, 0});
}

void keeper::watch_board(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        send(to_keeper_, {'B', 0, st.st_dev, st.st_ino});
}

void keeper_watch(int channel, pid_t group)
{
    send(channel, {'G', static_cast<int32_t>(group), 0, 0});
}

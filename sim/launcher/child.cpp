// SPDX-License-Identifier: MIT
#include "child.h"

#include "guard.h"
#include "keeper.h"
#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Until no process of the killed group runs (a zombie does not), so that
// what the timeout killed is not taken for a process that outlived the
// program; only a hang takes the bound.
void group_gone(pid_t group)
{
    constexpr int GONE_LIMIT_MS = 10000, TICK_MS = 5;
    const timespec tick{0, TICK_MS * 1000 * 1000};
    for (int waited = 0; waited < GONE_LIMIT_MS; waited += TICK_MS) {
        const std::vector<process_info> table = process_table();
        if (std::none_of(table.begin(), table.end(),
                         [&](const process_info &p) { return p.pgrp == group && p.runs(); }))
            return;
        nanosleep(&tick, nullptr);
    }
}

} // namespace

outcome run_program(const std::vector<std::string> &program, const std::vector<std::string> &env, double timeout,
                    const sigset_t &program_mask, int keeper_channel)
{
    sigset_t handled, original;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU})
        sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, &original);

    // An interactive run hands the terminal to the program, as a shell would.
    bool terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();

    std::vector<char *> argv, envp;
    for (const std::string &a : program)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    std::cout.flush();
    std::cerr.flush();
    // Tells the launcher whether the program ran at all: closed by the exec,
    // or given why not.
    struct not_started {
        int error;        // the exec's errno; 0: the host's devices could not be hidden
        char why[1024];
    } failure{};
    int exec_report[2];
    if (pipe2(exec_report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t launcher = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(exec_report[0]);
        setpgid(0, 0);
        // Before the program can start anything of its own.
        keeper_watch(keeper_channel, getpid());
        if (terminal)
            tcsetpgrp(STDIN_FILENO, getpid());
        if (const std::string why = hide_host_devices(); !why.empty()) {
            snprintf(failure.why, sizeof failure.why, "%s", why.c_str());
            (void)!write(exec_report[1], &failure, sizeof failure);
            _exit(127);
        }
        // No orphan flashing a board that nobody will record; set after the
        // namespaces, whose new credentials could clear it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(127);
        signal(SIGPIPE, SIG_DFL); // the launcher's own choice, not the program's
        sigprocmask(SIG_SETMASK, &program_mask, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        failure.error = errno;
        (void)!write(exec_report[1], &failure, sizeof failure);
        _exit(127);
    }
    close(exec_report[1]);
    setpgid(pid, pid);
    if (terminal)
        tcsetpgrp(STDIN_FILENO, pid);
    ssize_t got;
    while ((got = read(exec_report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(exec_report[0]);
    if (got > 0) {
        waitpid(pid, nullptr, 0);
        if (terminal)
            tcsetpgrp(STDIN_FILENO, getpgrp());
        sigprocmask(SIG_SETMASK, &original, nullptr);
        failure.why[sizeof failure.why - 1] = '\0';
        if (!failure.error)
            return {outcome::not_hidden, 0, failure.why};
        return {outcome::not_run, failure.error};
    }

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout);
    deadline.tv_nsec += static_cast<long>((timeout - std::floor(timeout)) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    outcome result{outcome::exited, 0};
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (done == pid && WIFSTOPPED(status)) {
            // Stopped from the terminal: stop with it, and carry on together.
            // Any other stop is the program's own; the timeout still runs.
            const int stop = WSTOPSIG(status);
            if (!terminal || (stop != SIGTSTP && stop != SIGTTIN && stop != SIGTTOU))
                continue;
            tcsetpgrp(STDIN_FILENO, getpgrp());
            kill(getpid(), SIGSTOP);
            tcsetpgrp(STDIN_FILENO, pid);
            kill(-pid, SIGCONT);
            continue;
        }
        if (done == pid) {
            result = WIFSIGNALED(status) ? outcome{outcome::signalled, WTERMSIG(status)}
                                         : outcome{outcome::exited, WEXITSTATUS(status)};
            break;
        }
        siginfo_t info{};
        int sig;
        if (timeout > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) {
                // A stopped process dies of SIGKILL too; the others of its
                // group that are stopped are woken to die as well.
                kill(-pid, SIGKILL);
                kill(-pid, SIGCONT);
                waitpid(pid, &status, 0);
                group_gone(pid);
                result = {outcome::timed_out, 0};
                break;
            }
            sig = sigtimedwait(&handled, &info, &left);
        } else {
            sig = sigwaitinfo(&handled, &info);
        }
        if (sig > 0 && sig != SIGCHLD && sig != SIGTTOU)
            kill(-pid, sig); // the program decides what an interrupt means
    }
    if (terminal)
        tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &original, nullptr);
    return result;
}


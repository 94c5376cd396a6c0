// SPDX-License-Identifier: MIT
/* Peak resident memory of one program's own process, in KiB:
 *   peak_rss FILE PROGRAM [ARGS...]
 * writes N to FILE after the program ends and exits with its status. The figure is the process's VmHWM read just before it exits
 * (ptrace's exit stop), so neither the launcher's fork before the exec nor
 * the commands the program runs (which wait4's ru_maxrss folds in) count.
 * Static, so that it runs as it is in the virtual device's guest too. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long vm_hwm(pid_t pid)
{
    char path[64], line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *status = fopen(path, "r");
    if (!status)
        return -1;
    while (fgets(line, sizeof line, status))
        if (strncmp(line, "VmHWM:", 6) == 0)
            kib = strtol(line + 6, NULL, 10);
    fclose(status);
    return kib;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execvp(argv[2], argv + 2);
        perror("peak_rss: exec");
        _exit(127);
    }
    long peak = -1;
    int status;
    int options_set = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) < 0) {
            perror("peak_rss: waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int deliver = 0;
        if (!options_set) { /* the stop at the exec */
            ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            options_set = 1;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = vm_hwm(pid);
        } else {
            deliver = WSTOPSIG(status); /* the program's own signal, passed on */
        }
        ptrace(PTRACE_CONT, pid, NULL, (void *)(long)deliver);
    }
    FILE *out = fopen(argv[1], "w");
    if (!out || fprintf(out, "%ld\n", peak) < 0 || fclose(out) != 0) {
        perror("peak_rss: the figure");
        return 2;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

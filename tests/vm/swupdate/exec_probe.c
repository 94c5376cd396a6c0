// SPDX-License-Identifier: MIT
// Stands in front of the tool (bind-mounted over /usr/sbin/mcuflash, the real
// one at /run/vm/real/mcuflash) to record what the agent hands it at exec,
// before a shell or the tool itself changes anything: the open descriptors,
// process group, session and terminal, its parent's, and the signal masks.
// Appends to /run/vm/exec-probe, then execs the tool with the same arguments.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void print_ids(FILE *out, const char *who, const char *stat_path)
{
    char line[512], comm[64];
    int pid, ppid, pgrp, session, tty;
    FILE *in = fopen(stat_path, "r");
    if (!in || !fgets(line, sizeof line, in)) {
        fprintf(out, "%s unreadable\n", who);
    } else if (sscanf(line, "%d (%63[^)]) %*c %d %d %d %d", &pid, comm, &ppid, &pgrp, &session, &tty) == 6) {
        fprintf(out, "%s (%s) pgrp %s session %s tty %d\n", who, comm,
                pgrp == getpgrp() ? "same" : "other", session == getsid(0) ? "same" : "other", tty);
    }
    if (in)
        fclose(in);
}

int main(int argc, char **argv)
{
    (void)argc;
    // 0-2 first: a closed one is taken by the next open.
    char path[64], target[256], standard[3][256];
    for (int fd = 0; fd < 3; ++fd) {
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(path, standard[fd], sizeof standard[fd] - 1);
        if (n < 0)
            strcpy(standard[fd], "closed");
        else
            standard[fd][n] = 0;
    }
    FILE *out = fopen("/run/vm/exec-probe", "a");
    if (out) {
        DIR *fds = opendir("/proc/self/fd");
        struct dirent *e;
        for (int fd = 0; fd < 3; ++fd)
            fprintf(out, "fd %d %s\n", fd, standard[fd]);
        while (fds && (e = readdir(fds))) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] == '.' || fd < 3 || fd == dirfd(fds) || fd == fileno(out))
                continue;
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(path, target, sizeof target - 1);
            fprintf(out, "fd %d %s\n", fd, n < 0 ? "?" : (target[n] = 0, target));
        }
        if (fds)
            closedir(fds);
        print_ids(out, "tool", "/proc/self/stat");
        snprintf(path, sizeof path, "/proc/%d/stat", (int)getppid());
        print_ids(out, "parent", path);
        FILE *status = fopen("/proc/self/status", "r");
        char line[256];
        while (status && fgets(line, sizeof line, status))
            if (!strncmp(line, "SigBlk:", 7) || !strncmp(line, "SigIgn:", 7))
                fputs(line, out);
        if (status)
            fclose(status);
        fclose(out);
    }
    execv("/run/vm/real/mcuflash", argv);
    perror("exec_probe: /run/vm/real/mcuflash");
    return 127;
}

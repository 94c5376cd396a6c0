// SPDX-License-Identifier: MIT
/* Helpers for bench/run.sh:
 *   bench_helpers image qe|xo FILE     writes a full-size test image
 *   bench_helpers replay STANDINS T    runs T's "cmd" lines through system()
 *                                      with the stand-ins, prints seconds taken
 *   bench_helpers floor STANDINS T     the same, with T's waits in between, in
 *                                      order: the run without the tool
 *   bench_helpers elapsed PROGRAM...   runs PROGRAM, prints its wall seconds
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int write_image(const char *family, const char *path)
{
    const int xo = strcmp(family, "xo") == 0;
    const size_t size = xo ? 32760 : 8192;
    FILE *out = fopen(path, "wb");
    if (!out)
        return perror(path), 1;
    uint32_t state = 0x2545F491u;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        unsigned char byte = (unsigned char)(state >> 24);
        /* The framed boot loader wants ?? ?? 00 20 C5 at the start. */
        if (xo && i >= 2 && i <= 4)
            byte = (unsigned char[]){0x00, 0x20, 0xC5}[i - 2];
        fputc(byte, out);
    }
    return fclose(out) != 0;
}

/* Same commands, same shell, same stand-ins as the run under --shell; with
 * `waits`, also the run's waits, each where the run asked for it. */
static int replay(const char *standins, const char *transcript, int waits)
{
    FILE *in = fopen(transcript, "r");
    if (!in)
        return perror(transcript), 1;
    static char commands[4096][600];
    static long wait_us[4096]; /* wait before commands[i]; the last one after all */
    int count = 0;
    char line[512];
    while (fgets(line, sizeof line, in) && count < 4095) {
        long us = 0;
        if (waits && sscanf(line, "wait %ldus", &us) == 1)
            wait_us[count] += us;
        if (strncmp(line, "cmd ", 4) != 0)
            continue;
        line[strcspn(line, "\n")] = '\0';
        const char *text = line + 4;
        if (strncmp(text, "/sbin/signal-led.sh", 19) == 0)
            snprintf(commands[count++], sizeof commands[0], "%s/signal-led.sh%s", standins, text + 19);
        else
            snprintf(commands[count++], sizeof commands[0], "%s", text);
    }
    fclose(in);

    char path[4096];
    snprintf(path, sizeof path, "%s:%s", standins, getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path, 1);
    const double start = now();
    double slept = 0, asked = 0, commanded = 0;
    for (int i = 0; i <= count; ++i) {
        if (wait_us[i]) {
            struct timespec ts = {wait_us[i] / 1000000, wait_us[i] % 1000000 * 1000};
            const double before = now();
            while (nanosleep(&ts, &ts) != 0)
                ;
            slept += now() - before;
            asked += (double)wait_us[i] / 1e6;
        }
        if (i < count) {
            const double before = now();
            if (system(commands[i]) != 0)
                return fprintf(stderr, "replay: '%s' failed\n", commands[i]), 1;
            commanded += now() - before;
        }
    }
    /* Seconds in all, how much longer than asked the sleeps took, and the
     * commands' own share. */
    printf("%d %.6f %.6f %.6f\n", count, now() - start, slept - asked, commanded);
    return 0;
}

static int elapsed(char **program)
{
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(program[0], program);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fprintf(stderr, "%.6f\n", now() - start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "image") == 0)
        return write_image(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "replay") == 0)
        return replay(argv[2], argv[3], 0);
    if (argc == 4 && strcmp(argv[1], "floor") == 0)
        return replay(argv[2], argv[3], 1);
    if (argc >= 3 && strcmp(argv[1], "elapsed") == 0)
        return elapsed(argv + 2);
    fprintf(stderr, "usage: %s image qe|xo FILE | replay|floor STANDINS TRANSCRIPT | elapsed PROGRAM...\n", argv[0]);
    return 2;
}

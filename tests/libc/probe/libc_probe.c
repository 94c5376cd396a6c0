/* SPDX-License-Identifier: MIT */
/* What a C library makes of the tool's messages, as built with the tool's
 * own toolchain: the start of the record its syslog() writes without
 * openlog() (the tool sets no log identity), and the strerror() text of each
 * error number the tool's messages can carry (bus, transfers, image file).
 * Run it under the name the tool runs under (a link named mcuflash): glibc
 * tags records with the program's name.
 *
 *   syslog-priority 29
 *   syslog-prefix "mcuflash: "
 *   strerror ETIMEDOUT Connection timed out
 *
 * The record is caught on a /dev/log of its own, in a mount namespace of its
 * own: root (or an unprivileged user namespace) is needed for that line;
 * without it the probe says so and ends with status 1 after the rest. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#define PROBE_TEXT "libc probe record"

static const struct {
    const char *name;
    int number;
} errors[] = {
    {"EPERM", EPERM},         {"ENOENT", ENOENT},       {"EINTR", EINTR},
    {"EIO", EIO},             {"ENXIO", ENXIO},         {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},       {"EACCES", EACCES},
    {"EFAULT", EFAULT},       {"EBUSY", EBUSY},         {"ENODEV", ENODEV},
    {"ENOTDIR", ENOTDIR},     {"EISDIR", EISDIR},       {"EINVAL", EINVAL},
    {"ENOTTY", ENOTTY},       {"EFBIG", EFBIG},         {"ENOSPC", ENOSPC},
    {"ESPIPE", ESPIPE},       {"EPIPE", EPIPE},         {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOSYS", ENOSYS},       {"ELOOP", ELOOP},         {"EPROTO", EPROTO},
    {"EBADMSG", EBADMSG},     {"EOVERFLOW", EOVERFLOW}, {"EMSGSIZE", EMSGSIZE},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ESHUTDOWN", ESHUTDOWN}, {"ETIMEDOUT", ETIMEDOUT},
    {"EREMOTEIO", EREMOTEIO},
};

/* Catches one record of syslog() on a /dev/log that only this process sees. */
static int probe_syslog(char *record, size_t size)
{
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return -1;
    if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        return -1;
    if (mount("probe", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return -1;
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0)
        return -1;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    if (bind(sock, (struct sockaddr *)&address, sizeof address) != 0)
        return -1;
    syslog(LOG_DAEMON | LOG_NOTICE, "%s", PROBE_TEXT);
    ssize_t got = recv(sock, record, size - 1, MSG_DONTWAIT);
    if (got <= 0)
        return -1;
    record[got] = '\0';
    return 0;
}

int main(void)
{
    int status = 0;
    char record[512];
    if (probe_syslog(record, sizeof record) == 0) {
        /* "<PRI>Mmm dd hh:mm:ss " (RFC 3164), then the prefix, then the text */
        int priority = -1;
        int header = 0;
        char *text = strstr(record, PROBE_TEXT);
        if (sscanf(record, "<%d>%n", &priority, &header) == 1 && text &&
            text - record >= header + 16) {
            printf("syslog-priority %d\n", priority);
            printf("syslog-prefix \"%.*s\"\n", (int)(text - record - header - 16), record + header + 16);
        } else {
            printf("syslog-record-unexpected \"%s\"\n", record);
            status = 1;
        }
    } else {
        printf("syslog-prefix unknown (needs root or a user namespace: %s)\n", strerror(errno));
        status = 1;
    }
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; i++)
        printf("strerror %s %s\n", errors[i].name, strerror(errors[i].number));
    return status;
}

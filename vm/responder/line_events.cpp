// SPDX-License-Identifier: MIT
#include "line_events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "board/line_rules.h"
#include "board/settings.h"
#include "shared/sim_names.h"

namespace {

// Replays control-line commands from a file that grows while it is read. The descriptor's own
// offset marks how far earlier calls got, so each apply call reads on from there to the current
// end. Bytes gather in pending until a newline completes the line, which is then matched by name
// and passed to the board; an unfinished line waits there for the next call.
int events_fd = -1;
char pending[256]; // a line not yet complete
size_t pending_len = 0;

void apply_line(const char *text)
{
    char name[64];
    char level;
    if (sscanf(text, "%63s %c", name, &level) != 2 || (level != mcusim::LINE_ASSERTED && level != mcusim::LINE_RELEASED)) {
        fprintf(stderr, "responder: line event '%s' ignored\n", text);
        return;
    }
    for (unsigned id = 0; id < mcusim::LINE_COUNT; ++id)
        if (strcmp(name, mcusim::LINE_NAMES[id]) == 0)
            mcusim::line_command(mcusim::board(), id, level);
}

} // namespace

bool line_events_open(const char *path)
{
    events_fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644); // no gpio call yet
    if (events_fd < 0)
        fprintf(stderr, "responder: cannot follow the lines in %s: %s\n", path, strerror(errno));
    return events_fd >= 0;
}

void line_events_apply()
{
    if (events_fd < 0)
        return;
    char buf[512];
    ssize_t got;
    while ((got = read(events_fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] != '\n') {
                // One byte stays free for the terminator: past 255 characters the rest of the line
                // is dropped.
                if (pending_len + 1 < sizeof pending)
                    pending[pending_len++] = buf[i];
                continue;
            }
            pending[pending_len] = '\0';
            apply_line(pending);
            pending_len = 0;
        }
    }
}

// SPDX-License-Identifier: MIT
#include "swapped_files.h"

#include "board/settings.h"
#include "board/transcript.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// `path` (relative to `dirfd`) made absolute and lexically normal ("." and
// ".." taken away, as the launcher's std::filesystem::lexically_normal does),
// into `out`.
bool normal_path(int dirfd, const char *path, char *out, size_t size)
{
    // Half of the buffer is offered for the base directory, which leaves the other half for the
    // '/' and the path.
    char joined[2 * PATH_MAX];
    size_t len = 0;
    if (path[0] != '/') {
        if (dirfd == AT_FDCWD) {
            if (syscall(SYS_getcwd, joined, sizeof joined / 2) < 0)
                return false;
            len = strlen(joined);
        } else {
            char link[32];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const long got = syscall(SYS_readlinkat, AT_FDCWD, link, joined, sizeof joined / 2);
            // Descriptors that are not files have link texts such as "pipe:[...]", which cannot
            // serve as a base. The link text comes without a terminator, so its length is taken
            // from the call.
            if (got <= 0 || joined[0] != '/')
                return false;
            len = static_cast<size_t>(got);
        }
        joined[len++] = '/';
    }
    const size_t rest = strlen(path);
    if (len + rest >= sizeof joined)
        return false;
    memcpy(joined + len, path, rest + 1);

    size_t n = 0; // of `out`, always a normal absolute path without a trailing '/'
    // Copies one part per round: "/a//b/../c/" grows to "/a", "/a/b", falls back to "/a" and ends
    // as "/a/c".
    for (const char *p = joined; *p;) {
        while (*p == '/')
            ++p;
        const char *end = p;
        while (*end && *end != '/')
            ++end;
        const size_t part = static_cast<size_t>(end - p);
        if (part == 2 && p[0] == '.' && p[1] == '.') {
            // Drops the last part together with its slash. At the root nothing is left to drop, so
            // "/.." stays "/".
            while (n > 0 && out[n - 1] != '/')
                --n;
            if (n > 0)
                --n;
        } else if (part > 0 && !(part == 1 && p[0] == '.')) {
            // Leaves room for the slash, the part and the final terminator.
            if (n + 1 + part >= size)
                return false;
            out[n++] = '/';
            memcpy(out + n, p, part);
            n += part;
        }
        p = end;
    }
    if (n == 0)
        out[n++] = '/';
    out[n] = '\0';
    return true;
}

} // namespace

// False means the path is not swapped. True gives either the replacement in `file`, in a buffer
// that the next call overwrites, or a null `file` with ENOENT for a removed one.
bool swapped_file(int dirfd, const char *path, const char *&file, int &error)
{
    const sim_settings &cfg = settings();
    const uint64_t waits = board().waits;
    int due = -1; // the latest swap of this path that is due
    char normal[PATH_MAX];
    bool normalized = false;
    for (unsigned i = 0; i < cfg.swap_count; ++i) {
        // With swaps of one path after waits 2 and 5, the first applies at wait 3 and the second
        // from 5 on. On a tie the later entry wins.
        if (cfg.swaps[i].after_wait > waits || (due >= 0 && cfg.swaps[i].after_wait < cfg.swaps[due].after_wait))
            continue;
        // Done at most once, and only when some swap is due.
        if (!normalized && !normal_path(dirfd, path, normal, sizeof normal))
            return false;
        normalized = true;
        if (strcmp(normal, cfg.swaps[i].path) == 0)
            due = static_cast<int>(i);
    }
    if (due < 0)
        return false;
    static char copy[PATH_MAX];
    // The copy is named after the swap's index in the settings.
    if (!cfg.swaps[due].replacement[0] ||
        snprintf(copy, sizeof copy, "%s/%s%d", cfg.board_dir, SWAP_COPY_PREFIX, due) >= static_cast<int>(sizeof copy)) {
        file = nullptr;
        error = ENOENT;
    } else {
        file = copy;
    }
    return true;
}

void record_swaps(uint64_t wait)
{
    const sim_settings &cfg = settings();
    // Matches the exact wait, so a swap is recorded when it falls due; "-" stands for a removal.
    for (unsigned i = 0; i < cfg.swap_count; ++i)
        if (cfg.swaps[i].after_wait == wait)
            record("swap %s %s", cfg.swaps[i].path, cfg.swaps[i].replacement[0] ? cfg.swaps[i].replacement : "-");
}

} // namespace mcusim

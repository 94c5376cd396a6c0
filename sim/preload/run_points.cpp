// SPDX-License-Identifier: MIT
#include "run_points.h"

#include "board/line_rules.h"
#include "board/transcript.h"

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {

void point_reached(point_kind kind, uint64_t count)
{
    const sim_settings &cfg = settings();
    // A hang-up or an interrupt from outside, at a known step of the run.
    for (unsigned i = 0; i < cfg.signal_count; ++i) {
        if (cfg.signals[i].at.kind == kind && cfg.signals[i].at.n == count) {
            record("signal %s", sigabbrev_np(cfg.signals[i].signal));
            syscall(SYS_kill, syscall(SYS_getpid), cfg.signals[i].signal);
        }
    }
    if (cfg.has_power_cut && cfg.power_cut.kind == kind && cfg.power_cut.n == count) {
        // The board loses its power and the program with it: nothing of the
        // program runs after this, not even its signal handlers, nor the
        // commands it started (the launcher gave it a process group).
        record("power cut");
        board_header &state = board();
        board_power_cut(state);
        state.power_cut = 1;
        syscall(SYS_kill, 0, SIGKILL);
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    }
}

} // namespace mcusim

# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the scenarios' run.sh
# shellcheck disable=SC2034 # read by the scripts that source this
# Helpers for the update agent's scenarios, sourced by their run.sh after
# the virtual device's own (vm/README.md). Each scenario's folder holds the
# bundle the test built (bundle.swu) and cert.pem, the key it is signed with.
# The agent runs in the foreground, as a shell or an init script runs it: a
# background job would start with SIGINT and SIGQUIT ignored and pass that
# on. What happens to it mid-flash is done from the background.
#   agent_run RUN [STDIN]     swupdate -i bundle.swu, stdin from STDIN (default
#                             /dev/null; "closed": closed); RUN.out, RUN.err,
#                             RUN.status in $RESULT, its pid in RUN.pid
#   agent_run_own_group RUN   the same in a session and process group of its own
#   agent_signal_at LINES SIGNAL RUN [group]
#                             in the background (ACTOR_PID): once the wire log has LINES
#                             lines, SIGNAL to RUN's agent (or its process group)
#   tool_fds_at LINES RUN     in the background (ACTOR_PID): the tool's descriptors
#                             once the wire log has LINES lines, in RUN.fds
#   probe_result RUN          what the agent handed the tool at exec (exec_probe.c),
#                             in RUN.exec
#   tool_gone_wait S          until no mcuflash runs (S seconds at most); 0 when none does
#   tool_ended_with RUN       "gone" when the tool ended with RUN's signalled agent, "left"
#                             when it flashed on or still runs
echo "halvern 1.0" >/etc/hwrevision

# Debian 12's swupdate (2022.12) now and then, on a loaded machine, takes
# its own install request before its chunk downloader is up: it then ends
# with status 1 without having begun the update (no "Software Update
# started"). As rarely, right after a killed or interrupted install, it
# ends with status 1 once it has written the bundle's files, before its
# postinst script runs, with no error record (its client even says "SWUpdate
# was successful !"). Either way the tool never ran, and nothing of the
# scenario has: such a start is made again, twice at most; RUN.status is
# written once, for the last. A run that reached the script (its output
# relayed, its status logged) or failed with an error record is never
# made again.
agent_reached_tool() {
    grep -q -e 'flash-mcu.sh postinst' -e 'read_lines_notify' -e 'ERROR' "$RESULT/$1.out" "$RESULT/$1.err" 2>/dev/null
}
agent_again() { # RUN STATUS ATTEMPT
    [ "$2" = 1 ] && [ "$3" -lt 3 ] && ! agent_reached_tool "$1"
}

agent_run() { # RUN [STDIN]
    local status attempt=1
    rm -f "$RESULT/$1.status"
    while :; do
        status=0
        case ${2:-/dev/null} in
        closed) sh ./agent-exec.sh "$RESULT/$1.pid" <&- >"$RESULT/$1.out" 2>"$RESULT/$1.err" || status=$? ;;
        *) sh ./agent-exec.sh "$RESULT/$1.pid" <"${2:-/dev/null}" >"$RESULT/$1.out" 2>"$RESULT/$1.err" || status=$? ;;
        esac
        agent_again "$1" "$status" "$attempt" || break
        attempt=$((attempt + 1))
        echo "$1: the agent ended before the tool ran (status $status); started again" >>"$RESULT/agent-restarts"
    done
    echo "$status" >"$RESULT/$1.status"
}

agent_run_own_group() { # RUN
    local status attempt=1
    rm -f "$RESULT/$1.status"
    while :; do
        status=0
        setsid sh ./agent-exec.sh "$RESULT/$1.pid" </dev/null >"$RESULT/$1.out" 2>"$RESULT/$1.err" || status=$?
        agent_again "$1" "$status" "$attempt" || break
        attempt=$((attempt + 1))
        echo "$1: the agent ended before the tool ran (status $status); started again" >>"$RESULT/agent-restarts"
    done
    echo "$status" >"$RESULT/$1.status"
}

# Until the wire log has LINES lines; 1 when RUN's agent ended first.
wire_wait() { # LINES RUN
    while [ "$(wc -l <"$RESULT/wire" 2>/dev/null || echo 0)" -lt "$1" ]; do
        [ -e "$RESULT/$2.status" ] && return 1
        usleep 10000
    done
}

agent_signal_at() { # LINES SIGNAL RUN [group]
    (
        wire_wait "$1" "$3" || exit 0
        wc -l <"$RESULT/wire" >"$RESULT/$3.signalled-at"
        if [ "${4:-}" = group ]; then
            kill "-$2" -- "-$(cat "$RESULT/$3.pid")"
        else
            kill "-$2" "$(cat "$RESULT/$3.pid")"
        fi
    ) &
    ACTOR_PID=$!
}

# The tool's PID. A child it forks for a command is named mcuflash too until
# it execs the shell, which takes longer on a loaded machine: not that one.
tool_pid() {
    local pid parent
    for pid in $(pidof mcuflash); do
        parent=$(cut -d' ' -f4 "/proc/$pid/stat" 2>/dev/null)
        [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = mcuflash ] || echo "$pid"
    done
}

tool_fds_at() { # LINES RUN
    (
        wire_wait "$1" "$2" || exit 0
        ls -l "/proc/$(tool_pid)/fd" | sed -n 's/.* \([0-9]*\) -> \(.*\)$/fd \1 \2/p' >"$RESULT/$2.fds"
    ) &
    ACTOR_PID=$!
}

tool_gone_wait() { # SECONDS
    local i=0
    while pidof mcuflash >/dev/null; do
        i=$((i + 1))
        [ $i -le $(($1 * 20)) ] || return 1
        usleep 50000
    done
}

# The tool ended with the agent when, once it is gone (a minute at most: a
# loaded guest's wrap-up takes seconds), the MCU has committed no page
# after the one in hand when the agent was signalled; one that flashes on
# commits the rest of the image's. Counted, not timed.
tool_ended_with() { # RUN
    local at after
    tool_gone_wait 60 || { echo left; return; }
    at=$(cat "$RESULT/$1.signalled-at" 2>/dev/null) || at=0
    after=$(tail -n +"$((at + 1))" "$RESULT/wire" | grep -c '^mcu 0x51 commit page ')
    if [ "$after" -le 1 ]; then echo gone; else echo left; fi
}

probe_result() { # RUN
    mv /run/vm/exec-probe "$RESULT/$1.exec" 2>/dev/null
}

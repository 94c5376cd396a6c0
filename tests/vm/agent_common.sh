# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the agents' agent.sh in the guest
# shellcheck disable=SC2034 # ACTOR_PID: read by the scripts that source this
# What the update agents' scenarios share in the guest (tests/vm/rauc,
# tests/vm/mender), after the virtual device's helpers (vm/README.md).
#   agent_exec PIDFILE COMMAND...   exec COMMAND (in a subshell: it replaces the
#                                   shell), its pid in PIDFILE, in a mount
#                                   namespace of its own (slave, as a service
#                                   manager gives one); in a scenario exit0_NAME
#                                   /usr/sbin/mcuflash is there ./exit0, a stand-in
#                                   that always exits 0
#   signal_at LINES SIGNAL PIDFILE DONEFILE
#                                   in the background (ACTOR_PID): once the wire log
#                                   has LINES lines, SIGNAL to the pid in PIDFILE,
#                                   unless DONEFILE appeared first (the run ended)
#   tool_left RESULTFILE            "left" or "gone": whether a tool runs now
#   tool_gone_wait S                until no mcuflash runs (S seconds at most); 0 when none does
agent_exec() { # PIDFILE COMMAND...
    local pidfile=$1
    shift
    case $SCENARIO in
    exit0_*) set -- sh -c 'mount --bind ./exit0 /usr/sbin/mcuflash && exec "$@"' sh "$@" ;;
    esac
    # shellcheck disable=SC2016 # the inner shell's words
    exec sh -c 'echo $$ >"$0" && exec unshare -m --propagation slave "$@"' "$pidfile" "$@"
}

# Until the wire log has LINES lines; 1 when DONEFILE appeared first.
wire_wait() { # LINES DONEFILE
    while [ "$(wc -l <"$RESULT/wire" 2>/dev/null || echo 0)" -lt "$1" ]; do
        [ -e "$2" ] && return 1
        usleep 10000
    done
}

signal_at() { # LINES SIGNAL PIDFILE DONEFILE
    (
        wire_wait "$1" "$4" || exit 0
        wc -l <"$RESULT/wire" >"$RESULT/signalled-at"
        kill "-$2" "$(cat "$3")"
    ) &
    ACTOR_PID=$!
}

tool_left() { # RESULTFILE
    if pidof mcuflash >/dev/null; then echo left >"$1"; else echo gone >"$1"; fi
}

tool_gone_wait() { # SECONDS
    local i=0
    while pidof mcuflash >/dev/null; do
        i=$((i + 1))
        [ $i -le $(($1 * 20)) ] || return 1
        usleep 50000
    done
}

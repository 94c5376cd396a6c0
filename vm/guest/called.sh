# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced first by the guest's stand-ins and gpio commands: the virtual
# device's record of the call, which tests/vm holds to the simulated board's.
# The call goes to /run/vm/commands, the arguments in brackets so that the
# caller's quoting shows, and, once the scenario asked for them
# (signals_recorded), its own shell's ignored and blocked signal masks to
# /run/vm/signals: the shell's read of /proc/PID/status takes a system call
# a byte, some 35 ms a call on an armhf guest. With MCUSIM_STANDIN_RUN=NAME:N:COMMAND the Nth
# call of NAME (N+: every call from the Nth on; N-M: the Nth to the Mth)
# then runs the shell command COMMAND before the call's own effect (`kill
# -INT 0`: a Ctrl-C at the terminal; `kill -KILL $$`: the command alone
# killed, not the shell that runs it), as the simulated board's stand-ins
# do: a call the hook ends changes nothing.
# Shell built-ins only: no process of its own beyond the shell.
called_state=/run/vm
called_name=${0##*/}
called_line=$called_name
for arg in "$@"; do
    called_line="$called_line [$arg]"
done
printf '%s\n' "$called_line" >>"$called_state/commands"

if [ -e "$called_state/signals-recorded" ]; then
    called_ignored='?' called_blocked='?'
    while read -r key value; do
        case $key in
        SigIgn:) called_ignored=$value ;;
        SigBlk:) called_blocked=$value ;;
        esac
    done </proc/$$/status
    printf '%s SigIgn=%s SigBlk=%s\n' "$called_name" "$called_ignored" "$called_blocked" >>"$called_state/signals"
fi

if [ -n "$MCUSIM_STANDIN_RUN" ] && [ "${MCUSIM_STANDIN_RUN%%:*}" = "$called_name" ]; then
    nth=${MCUSIM_STANDIN_RUN#*:}
    calls=0
    while read -r called rest; do
        [ "$called" = "$called_name" ] && calls=$((calls + 1))
    done <"$called_state/commands"
    case ${nth%%:*} in
    *+) [ "$calls" -ge "${nth%%+:*}" ] ;;
    *-*) range=${nth%%:*} && [ "$calls" -ge "${range%-*}" ] && [ "$calls" -le "${range#*-}" ] ;;
    *) [ "$calls" = "${nth%%:*}" ] ;;
    esac && eval "${nth#*:}"
fi

#!/bin/sh
# SPDX-License-Identifier: MIT
# Stand-in for one of the device's commands in the virtual device: gpio,
# ubus and /sbin/signal-led.sh. It appends its call to /run/vm/commands, the
# arguments in brackets so that the caller's quoting shows, and its own
# shell's ignored and blocked signal masks to /run/vm/signals; gpio also keeps
# the control lines' state in /run/vm/lines (w, c, or - never driven) and
# appends each command to /run/vm/line-events for the responder's MCUs,
# once it has run to its end: a call cut short changes no line.
# With MCUSIM_STANDIN_RUN=NAME:N:COMMAND the Nth call of NAME (N+: every
# call from the Nth on) runs the shell command COMMAND before its own effect
# (`kill -INT 0`: a Ctrl-C at the terminal), as the simulated board's
# stand-ins do.
# Shell built-ins only: no process of its own beyond the shell.
state=/run/vm
name=${0##*/}
call=$name
for arg in "$@"; do
    call="$call [$arg]"
done
printf '%s\n' "$call" >>"$state/commands"

ignored='?' blocked='?'
while read -r key value; do
    case $key in
    SigIgn:) ignored=$value ;;
    SigBlk:) blocked=$value ;;
    esac
done </proc/$$/status
printf '%s SigIgn=%s SigBlk=%s\n' "$name" "$ignored" "$blocked" >>"$state/signals"

# Before the call's own effect: a call the hook ends (kill, exit) changes no
# line, as on the board.
hook() {
    [ -n "$MCUSIM_STANDIN_RUN" ] && [ "${MCUSIM_STANDIN_RUN%%:*}" = "$name" ] || return 0
    nth=${MCUSIM_STANDIN_RUN#*:}
    calls=0
    while read -r called rest; do
        [ "$called" = "$name" ] && calls=$((calls + 1))
    done <"$state/commands"
    case ${nth%%:*} in
    *+) [ "$calls" -ge "${nth%%+:*}" ] ;;
    *) [ "$calls" = "${nth%%:*}" ] ;;
    esac && eval "${nth#*:}"
    return 0
}

hook
[ "$name" = gpio ] || exit 0
case $1 in
w | c) ;;
*) echo "gpio: unknown action '$1'" >&2; exit 1 ;;
esac
case $2 in
mcu-download | mcu-watchdog | mcu-reset) ;;
*) echo "gpio: unknown line '$2'" >&2; exit 1 ;;
esac
read -r lines <"$state/lines"
new=""
for item in $lines; do
    case $item in
    "$2"=*) item=$2=$1 ;;
    esac
    new="${new:+$new }$item"
done
printf '%s\n' "$new" >"$state/lines"
printf '%s %s\n' "$2" "$1" >>"$state/line-events"
# The responder's trace log, on the same clock (seconds since boot, to 10 ms).
if [ -e "$state/trace-log" ]; then
    read -r up _ </proc/uptime
    printf '@%s line %s %s\n' "${up%.*}${up#*.}0000" "$2" "$1" >>"$state/trace-log"
fi

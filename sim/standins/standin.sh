#!/bin/sh
# SPDX-License-Identifier: MIT
# Stand-in for one of the device's commands (gpio, ubus, the LED script):
# it records how it was called, and which signals it started with ignored
# or blocked, and succeeds. The arguments appear in brackets so that the
# shell's quoting shows. With MCUSIM_STANDIN_RUN=NAME:N:COMMAND, the Nth
# call of NAME (N+: every call from the Nth on; N-M: the Nth to the Mth)
# also runs the shell command COMMAND first: `kill -INT 0` plays a Ctrl-C
# at the terminal, `kill -KILL $$` kills the command alone (not the shell
# that runs it), `: >image.bin` empties the image. A gpio call that runs to its end reports "w|c LINE" to
# the board, which changes the line only then: one the hook ends (kill,
# exit) changes nothing.
name=${0##*/}
line="exec $name"
for arg in "$@"; do
    line="$line [$arg]"
done
if [ -n "$MCUSIM_TRANSCRIPT" ]; then
    masks=""
    while read -r key value; do
        case $key in SigIgn: | SigBlk:) masks="$masks ${key%:} $value" ;; esac
    done </proc/$$/status
    printf '%s\nstandin %s%s\n' "$line" "$name" "$masks" >>"$MCUSIM_TRANSCRIPT"
fi
if [ -n "$MCUSIM_STANDIN_RUN" ] && [ -n "$MCUSIM_TRANSCRIPT" ] && [ "${MCUSIM_STANDIN_RUN%%:*}" = "$name" ]; then
    nth=${MCUSIM_STANDIN_RUN#*:}
    calls=$(grep -c "^exec $name\( \|$\)" "$MCUSIM_TRANSCRIPT")
    case ${nth%%:*} in
    *+) [ "$calls" -ge "${nth%%+:*}" ] ;;
    *-*) range=${nth%%:*} && [ "$calls" -ge "${range%-*}" ] && [ "$calls" -le "${range#*-}" ] ;;
    *) [ "$calls" = "${nth%%:*}" ] ;;
    esac && eval "${nth#*:}"
fi
if [ "$MCUSIM_SHELL_ECHO" = 1 ]; then
    IFS=' '
    printf '%s\n' "$name $*"
fi
if [ "$name" = gpio ] && [ -n "$MCUSIM_LINE_EVENTS" ]; then
    printf '%s %s\n' "$1" "$2" >>"$MCUSIM_LINE_EVENTS"
fi
exit 0

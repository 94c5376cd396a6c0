#!/bin/sh
# SPDX-License-Identifier: MIT
# Stand-in for one of the device's commands (gpio, ubus, the LED script):
# it records how it was called, and which signals it started with ignored
# or blocked, and succeeds. The arguments appear in brackets so that the
# shell's quoting shows. With MCUSIM_STANDIN_INTERRUPT=NAME:N, the Nth call
# of NAME plays a Ctrl-C at the terminal: SIGINT to its whole process group.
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
if [ -n "$MCUSIM_STANDIN_INTERRUPT" ] && [ -n "$MCUSIM_TRANSCRIPT" ] &&
    [ "${MCUSIM_STANDIN_INTERRUPT%:*}" = "$name" ] &&
    [ "$(grep -c "^exec $name\( \|$\)" "$MCUSIM_TRANSCRIPT")" = "${MCUSIM_STANDIN_INTERRUPT##*:}" ]; then
    kill -INT 0
fi
if [ "$MCUSIM_SHELL_ECHO" = 1 ]; then
    IFS=' '
    printf '%s\n' "$name $*"
fi
exit 0

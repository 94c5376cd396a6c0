#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the board's clock, commands and launcher with the shell's own
# tools as clients: date and sleep read and spend the virtual time, awk's
# system() gives commands, sh itself exits, dies and hangs.
# Usage: board_services.sh MCUSIM STATIC_PROGRAM MCUFLASH
MCUSIM=$1
STATIC_PROGRAM=$2
MCUFLASH=$3
. "$(dirname "$0")/board.sh"

# --- Virtual time ------------------------------------------------------------------
# An hour of waits: real ones could never end within the bound, which a
# virtual run meets by far on a loaded 2-core machine.
start=$(date +%s%N)
sim --clock-start 1000 --clock-back 7@2 -- sh -c 'date +%s; sleep 3600; date +%s; sleep 0.25; date +%s'
took=$((($(date +%s%N) - start) / 1000000))
expect_value "clock: readings" "$(echo $OUT)" "1000 4600 4593"
expect_transcript "clock: read" "time 4600"
expect_transcript "clock: wait in microseconds" "wait 250000us"
expect_transcript "clock: set back" "clock back 7"
if [ "$took" -lt 600000 ]; then pass; else fail "clock: waits are virtual" "took ${took} ms"; fi
sim --real-time -- sh -c 'sleep 0.3'
expect_transcript "real time: wait recorded" "wait 300000us"

# --- The library without the launcher ---------------------------------------------
# A log path longer than the board holds is left out, and said.
rm -f "$WORK/transcript"
MCUSIM_TRANSCRIPT=$WORK/transcript MCUSIM_WIRE=$WORK/$(printf '%05000d' 0) \
    LD_PRELOAD=$(dirname "$MCUSIM")/libmcusim.so sleep 0
expect_value "log path too long: status" "$?" 0
expect_transcript "log path too long: said" "sim ignores MCUSIM_WIRE: path too long"

# --- Bytes behind the wrappers ----------------------------------------------------------
# More bytes than a transcript line holds reach the bus behind the wrappers
# (a child writes to the descriptor the shell opened, 3 as the shell holds
# it): one line says them, cut with " ..." once, and the log keeps nothing
# but that line.
sim -- sh -c 'exec 3>&-; exec 3<>/dev/i2c-0; head -c 30000 /dev/zero >&3; exec 3>&-'
outside=$(grep -a '^outside ' "$WORK/transcript")
expect_value "outside bytes: said in one line" "$(grep -ac '^outside 30000 bytes: 00 00 ' "$WORK/transcript")" 1
expect_value "outside bytes: cut once" "$(printf '%s' "$outside" | grep -o ' \.\.\.' | wc -l)" 1
expect_value "outside bytes: nothing but the transcript's words" "$(LC_ALL=C tr -d '[:print:]\n' <"$WORK/transcript" | wc -c)" 0

# --- Commands -------------------------------------------------------------------------
# An awk program that gives each argument to system() and prints the status.
awk_system() {
    local cmd
    printf 'BEGIN {'
    for cmd; do printf ' print "status " system("%s");' "$cmd"; done
    printf ' }'
}
sim -- awk "$(awk_system 'gpio w mcu-download; gpio w mcu-reset; gpio c mcu-reset')"
expect_value "commands: recorded only" "$OUT" "status 0"
expect_transcript "commands: text" "cmd gpio w mcu-download; gpio w mcu-reset; gpio c mcu-reset"
expect_transcript "commands: line change" "line mcu-reset c"
expect_no_transcript "commands: nothing runs" "^exec "
expect_report "commands: lines" "lines mcu-download=w mcu-watchdog=- mcu-reset=c"

sim --shell-echo -- awk "$(awk_system "ubus send zrt '{ \\\"mcu_flash\\\": 5}'")"
expect_value "shell: stand-ins echo" "$OUT" $'ubus send zrt { "mcu_flash": 5}\nstatus 0'
expect_transcript "shell: quoting" 'exec ubus [send] [zrt] [{ "mcu_flash": 5}]'
expect_transcript "shell: recorded text" "cmd ubus send zrt '{ \"mcu_flash\": 5}'"
expect_no_transcript "shell: commands run without the simulator" "^open "

sim --shell-echo -- awk "$(awk_system '/sbin/signal-led.sh -mcu 100')"
expect_value "shell: LED script" "$OUT" $'signal-led.sh -mcu 100\nstatus 0'
expect_transcript "shell: LED script call" "exec signal-led.sh [-mcu] [100]"

sim --shell-missing ubus --shell-missing signal-led.sh -- awk "$(awk_system 'ubus send zrt x' '/sbin/signal-led.sh -mcu 1' 'gpio w mcu-reset')"
expect_value "shell: missing commands" "$ERR" $'sh: 1: ubus: not found\nsh: 1: /sbin/signal-led.sh: not found'
expect_value "shell: missing status" "$(echo $OUT)" "status 127 status 127 status 0"

sim --shell-missing gpio -- awk "$(awk_system 'gpio w mcu-download')"
expect_value "shell: no gpio" "$ERR" "sh: 1: gpio: not found"
expect_report "shell: no gpio, no line" "lines mcu-download=- mcu-watchdog=- mcu-reset=-"

# --- Launcher --------------------------------------------------------------------------
# name | mcusim options | commands (sh) | exit status | first report line
while IFS='|' read -r name opts cmd rc first; do
    [ -z "$name" ] && continue
    name=$(echo $name)
    # shellcheck disable=SC2086
    # The run's own name on the command line: another self-check's
    # straggler, running at the same time, is not this one's.
    sim $opts -- sh -c "$cmd" "board-services-${WORK##*/}"
    expect_value "$name: status" "$RC" "$(echo $rc)"
    expect_value "$name: report" "$(printf '%s\n' "$REPORT" | head -1)" "$(echo $first)"
done <<'TABLE'
exit status    |               | exit 3                      | 3   | exit 3
killed         |               | kill -TERM $$               | 143 | signal SIGTERM
timeout        | --timeout 0.3 | while :; do :; done         | 124 | timeout
group killed   | --timeout 0.3 | (while :; do :; done; : selfcheck-straggler) & wait | 124 | timeout
TABLE
sleep 0.2
expect_no_process "timeout kills the whole group" "selfcheck-straggler.*board-services-${WORK##*/}"

# A runner stands in for qemu-user: -E VAR=VALUE reaches the program only.
cat >"$WORK/runner" <<RUNNER
#!/bin/sh
printf '%s\n' "\${LD_PRELOAD-unset}" >"$WORK/runner-preload"
[ "\$1" = -E ] || exit 99
assignment=\$2
shift 2
exec env "\$assignment" "\$@"
RUNNER
chmod +x "$WORK/runner"
sim --board 'board: xo' --runner "$WORK/runner" --preload "$(dirname "$MCUSIM")/libmcusim.so" -- i2cget -y 0 0x50 0x01
expect_value "runner: program simulated" "$OUT" "0x03"
expect_transcript "runner: transfer seen" "smbus-read 0x50 0x01 = 0x03"
expect_value "runner: no preload of its own" "$(cat "$WORK/runner-preload")" "unset"
"$MCUSIM" --preload /tmp/other.so -- true 2>"$WORK/err"
expect_value "preload: name checked" "$(head -1 "$WORK/err")" "mcusim: --preload: '/tmp/other.so' is not named libmcusim.so"

"$MCUSIM" --fail bogus:1 -- true 2>"$WORK/err"
expect_value "usage: status" "$?" 2
expect_value "usage: message" "$(head -1 "$WORK/err")" "mcusim: --fail: unknown kind 'bogus'"

# --- Never the host's hardware ------------------------------------------------------
# A program the library cannot go into is not run; one that ran without it
# gets no report.
LIB=$(dirname "$MCUSIM")/libmcusim.so
mkdir -p "$WORK/foreign" "$WORK/other"
cp "$LIB" "$WORK/foreign/libmcusim.so"
printf '\050\000' | dd of="$WORK/foreign/libmcusim.so" bs=1 seek=18 conv=notrunc 2>/dev/null # e_machine: ARM
"$MCUSIM" --preload "$WORK/foreign/libmcusim.so" --board 'board: qe' -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
expect_value "foreign library: status" "$?" 2
expect_value "foreign library: message" "$(grep -c 'is built for ARM (64-bit, little-endian) and .*sh for ' "$WORK/err")" 1
if [ -e "$WORK/ran" ]; then fail "foreign library: the program ran"; else pass; fi
"$MCUSIM" -- "$STATIC_PROGRAM" "$WORK/ran" 2>"$WORK/err"
expect_value "static program: status" "$?" 2
expect_value "static program: message" "$(grep -c 'is a static program' "$WORK/err")" 1
if [ -e "$WORK/ran" ]; then fail "static program: it ran"; else pass; fi
# A library of the right machine that is not the board's (here libi2c under that name).
cp "$(ldd "$MCUFLASH" | awk '/libi2c/ { print $3 }')" "$WORK/other/libmcusim.so"
"$MCUSIM" --preload "$WORK/other/libmcusim.so" --report "$WORK/report" -- true 2>"$WORK/err"
expect_value "board never loaded: status" "$?" 2
expect_value "board never loaded: message" "$(grep -c 'the simulated board was never loaded into true' "$WORK/err")" 1
expect_value "board never loaded: no report" "$(cat "$WORK/report")" ""
# What a program meets of the host's bus devices when the library is gone
# from it: /dev/null (needs root here, to plant a device node stand-in).
if [ "$(id -u)" = 0 ]; then
    # In a /dev of its own (see in_private_dev).
    in_private_dev "$WORK/dev" sh -c 'printf REAL >/dev/i2c-77; exec "$@"' sh \
        "$MCUSIM" --report "$WORK/report" -- env -u LD_PRELOAD cat /dev/i2c-77 >"$WORK/out" 2>"$WORK/err"
    expect_value "host bus hidden from a program without the library: status" "$?" 0
    expect_value "host bus hidden from a program without the library" "$(cat "$WORK/out")" ""
else
    echo "note: not root, the check of the hidden host bus is left out"
fi

# --- Tidy on every ending --------------------------------------------------------
mkdir -p "$WORK/tmp"
TMPDIR=$WORK/tmp "$MCUSIM" -- sh -c 'for i in 1 2 3 4 5 6; do echo line $i; done' 2>&1 | head -2 >/dev/null
expect_value "reader gone: nothing left behind" "$(ls "$WORK/tmp")" ""
TMPDIR=$WORK/tmp "$MCUSIM" --real-time -- sh -c 'sleep 5' 2>/dev/null &
launcher=$!
sleep 0.5
kill -TERM $launcher
wait $launcher
expect_value "terminated: status" "$?" 143
expect_value "terminated: nothing left behind" "$(ls "$WORK/tmp")" ""
"$MCUSIM" --report /nonexistent/report -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
expect_value "unwritable report: status" "$?" 2
if [ -e "$WORK/ran" ]; then fail "unwritable report: the program ran"; else pass; fi
"$MCUSIM" --transcript /nonexistent/t -- sh -c "touch '$WORK/ran'" 2>/dev/null
expect_value "unwritable transcript: status" "$?" 2
# The image is judged from at most one byte more than the largest flash.
truncate -s 2G "$WORK/huge.bin"
(ulimit -v 262144; "$MCUSIM" --board 'board: qe' --image "$WORK/huge.bin" --report "$WORK/report" -- true)
expect_value "huge image: status" "$?" 0
expect_value "huge image: report" "$(sed -n 2p "$WORK/report")" "flash 0x51 untouched"

finish

#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the board kept across runs (--state) where runs meet each
# other and the file system: runs at once on one board, a launcher killed in
# the middle of a flash, a folder that cannot be written. Every call is
# bounded: a hang fails a check instead of holding the test.
# Usage: kept_board.sh MCUSIM MCUFLASH BOARD_CLIENT
MCUSIM_BIN=$1
MCUFLASH=$2
BOARD_CLIENT=$3
. "$(dirname "$0")/board.sh"

HANG_LIMIT=60 # only a hang takes this long
MCUSIM=$WORK/mcusim
printf '#!/bin/sh\nexec timeout -k 2 %s %s "$@"\n' "$HANG_LIMIT" "$MCUSIM_BIN" >"$MCUSIM"
chmod 755 "$MCUSIM"
head -c 8192 /dev/urandom >"$WORK/full.bin"
head -c 700 /dev/urandom >"$WORK/small.bin"
chmod 644 "$WORK/full.bin" "$WORK/small.bin"

# --- Runs at once on one board: each waits for the one before -------------------------
# Each run reads the xo version register once; the readings are the board's
# script, so every run must see the next one, and none a new board.
runs=16
readings=$(seq -s, 1 $runs)
for i in $(seq $runs); do
    "$MCUSIM" --board 'board: xo' --mcu-version "$readings" --state "$WORK/shared.state" \
        -- "$BOARD_CLIENT" 'r 0x50 0x01' >"$WORK/at_once.$i" 2>/dev/null &
done
failed_runs=0
for job in $(jobs -p); do wait "$job" || failed_runs=$((failed_runs + 1)); done
expect_value "runs at once: all succeed" "$failed_runs" 0
expect_value "runs at once: each reading once" "$(cat "$WORK"/at_once.* | sort | paste -sd' ')" \
    "$(for i in $(seq $runs); do printf 'r 0x50 0x01 = 0x%02x\n' "$i"; done | sort | paste -sd' ')"

# --- The launcher killed in the middle of a flash -------------------------------------
# The LED script's 20th call kills the launcher itself, and waits there so
# that the tool sends nothing more: the pages committed so far are on the
# kept board, neither the tool nor the script runs on as an orphan, the
# launcher's folder goes, and the next run finds the board free.
# killed_checks NAME STATUS STATE: what a killed launcher leaves. Showing
# the board waits for its lock, which the launcher's keeper holds until the
# program's group is gone.
killed_checks() {
    expect_value "$1: its status" "$2" 137
    "$MCUSIM" --state "$3" 2>"$WORK/shown"
    expect_value "$1: the flash as committed" "$(head -1 "$WORK/shown")" "flash 0x51 written: pages 108-127, no stop"
    expect_no_process "$1: the tool runs on" "$WORK/full.bin kept-board-orphan"
    expect_value "$1: nothing left behind" "$(ls "$WORK/tmp")" ""
}
mkdir "$WORK/tmp"
TMPDIR=$WORK/tmp "$MCUSIM" --shell --board 'board: qe' --state "$WORK/killed.state" --transcript "$WORK/transcript" \
    -- sh -c 'L=$PPID MCUSIM_STANDIN_RUN="signal-led.sh:20:kill -KILL \$L; sleep 30" exec "$0" "$1" kept-board-orphan' \
    "$MCUFLASH" "$WORK/full.bin" >/dev/null 2>&1
killed_checks "launcher killed" "$?" "$WORK/killed.state"

# The same with the launcher's whole process group killed, as a shell kills
# a job: the keeper, in a group of its own, still clears up.
TMPDIR=$WORK/tmp setsid "$MCUSIM_BIN" --shell --board 'board: qe' --state "$WORK/job.state" \
    --transcript "$WORK/transcript" -- sh -c 'G=$(ps -o pgid= -p $PPID | tr -d " ")
        MCUSIM_STANDIN_RUN="signal-led.sh:20:kill -KILL -$G; sleep 30" exec "$0" "$1" kept-board-orphan' \
    "$MCUFLASH" "$WORK/full.bin" >/dev/null 2>&1
killed_checks "launcher's group killed" "$?" "$WORK/job.state"

# --- A program that leaves its process group -----------------------------------------
# 'setsid mcuflash &' escapes a signal to the program's group: it ends with
# the program all the same, before the board is read and its lock let go,
# and the report names it. With --real-time the tool is still waiting when
# the program ends; the program waits only until it runs.
orphan='setsid "$0" "$1" left-group-orphan >/dev/null &
    until [ "$(cat /proc/$!/comm)" = mcuflash ]; do :; done'
"$MCUSIM" --real-time --board 'board: qe' --state "$WORK/left.state" --report "$WORK/left.report" \
    -- sh -c "$orphan" "$MCUFLASH" "$WORK/full.bin" >/dev/null 2>&1
expect_value "left the group: status" "$?" 0
expect_no_process "left the group: the tool runs on" "$WORK/full.bin left-group-orphan"
before=$(cksum <"$WORK/left.state")
expect_value "left the group: named in the report" "$(tail -1 "$WORK/left.report")" \
    "still running when the program ended, killed: mcuflash"
sleep 1.5 # past the tool's first wait (1 s), after which it would write pages
expect_value "left the group: nothing writes the board after the run" "$(cksum <"$WORK/left.state")" "$before"
# The launcher killed with the tool outside the group: its keeper finds the
# tool by the board it maps, and holds the lock until it is gone.
TMPDIR=$WORK/tmp "$MCUSIM_BIN" --real-time --board 'board: qe' --state "$WORK/left-killed.state" \
    --transcript "$WORK/left.transcript" -- sh -c 'setsid "$0" "$1" left-group-orphan >/dev/null & wait' \
    "$MCUFLASH" "$WORK/full.bin" >/dev/null 2>&1 &
launcher=$!
for _ in $(seq 600); do [ -s "$WORK/left.transcript" ] && break; sleep 0.05; done
kill -KILL "$launcher"
wait "$launcher"
expect_value "left the group, launcher killed: its status" "$?" 137
"$MCUSIM" --state "$WORK/left-killed.state" >/dev/null 2>&1
expect_no_process "left the group, launcher killed: the tool runs on" "$WORK/full.bin left-group-orphan"
expect_value "left the group, launcher killed: nothing left behind" "$(ls "$WORK/tmp")" ""

# --- A folder that cannot be written ---------------------------------------------------
# As root, without the capabilities that pass over a folder's mode: root
# stays the owner of the build tree, which another user may not reach.
no_override=()
if [ "$(id -u)" = 0 ]; then
    caps=-dac_override,-dac_read_search
    no_override=(setpriv --inh-caps="$caps" --bounding-set="$caps")
fi
mkdir "$WORK/locked" "$WORK/open"
chmod 777 "$WORK/open"
"$MCUSIM" --board 'board: qe' --state "$WORK/locked/board.state" -- "$MCUFLASH" --test "$WORK/small.bin" >/dev/null 2>&1
chmod 666 "$WORK/locked/board.state"
chmod 555 "$WORK/locked"
# The board is written in place: its folder does not matter.
"${no_override[@]}" "$MCUSIM" --board 'board: qe' --state "$WORK/locked/board.state" --report "$WORK/open/report" \
    -- "$MCUFLASH" "$WORK/small.bin" >/dev/null 2>&1
expect_value "read-only folder: status" "$?" 0
"$MCUSIM" --state "$WORK/locked/board.state" --image "$WORK/small.bin" 2>"$WORK/shown"
expect_value "read-only folder: the board kept the flash" "$(head -1 "$WORK/shown")" "flash 0x51 holds image (700 bytes)"
# A new board there cannot be made: refused before the program runs.
"${no_override[@]}" "$MCUSIM" --board 'board: qe' --state "$WORK/locked/new.state" \
    -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
expect_value "read-only folder, new board: status" "$?" 2
expect_value "read-only folder, new board: message" "$(head -1 "$WORK/err")" \
    "mcusim: --state: cannot create $WORK/locked/new.state: Permission denied"
if [ -e "$WORK/ran" ]; then fail "read-only folder, new board: the program ran"; else pass; fi
chmod 755 "$WORK/locked"

finish

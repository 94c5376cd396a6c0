#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the launcher against what a new user tries: files that are
# not files, signals while it sets up, a program that stops, --swap on the
# user's own files, a host whose bus cannot be hidden, the common options.
# Every call is bounded: a hang fails a check instead of holding the test.
# Usage: launcher_misuse.sh MCUSIM NO_NAMESPACES MCUFLASH SOURCE_DIR
MCUSIM_BIN=$1
NO_NAMESPACES=$2
MCUFLASH=$3
SOURCE_DIR=$4
. "$(dirname "$0")/board.sh"
chmod 755 "$WORK" # the unreadable-image case runs the launcher as another user

HANG_LIMIT=10
MCUSIM=$WORK/mcusim
printf '#!/bin/sh\nexec timeout -k 2 --preserve-status %s %s "$@"\n' "$HANG_LIMIT" "$MCUSIM_BIN" >"$MCUSIM"
chmod 755 "$MCUSIM"

# trim TEXT: without the spaces around it (a table's cell)
trim() {
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    printf '%s' "${s%"${s##*[![:space:]]}"}"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# A refusal, a signal or a timeout ends the launcher in milliseconds; the
# bound only catches one that waits for ever (a FIFO's open, a signal held
# off), and holds on a loaded 2-core machine.
hang_ms=60000
# took_less NAME START_MS
took_less() {
    local took=$(($(now_ms) - $2))
    if [ "$took" -lt "$hang_ms" ]; then pass; else fail "$1: ends at once" "took ${took} ms"; fi
}
# not_ran NAME: the marker program of a refused run did not run
not_ran() {
    if [ -e "$WORK/ran" ]; then fail "$1: the program ran"; else pass; fi
    rm -f "$WORK/ran"
}

FIFO=$WORK/fifo
mkfifo "$FIFO"
mkdir "$WORK/lib"
mkfifo "$WORK/lib/libmcusim.so"
printf 'board: qe\n' >"$WORK/qe.info"
printf 'board: xo\n' >"$WORK/xo.info"
chmod 644 "$WORK/qe.info" "$WORK/xo.info"
truncate -s 17M "$WORK/big.info"
head -c 200 /dev/urandom >"$WORK/img.bin"

# --- Input files: a regular file or nothing, read to a bound ------------------------
# name | options | first line of the error, after "mcusim: "
while IFS='|' read -r name opts message; do
    [ -z "$name" ] && continue
    name=$(trim "$name")
    start=$(now_ms)
    # shellcheck disable=SC2086 # options are words
    "$MCUSIM" $opts -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
    expect_value "$name: status" "$?" 2
    expect_value "$name: message" "$(head -1 "$WORK/err")" "mcusim: $(trim "$message")"
    took_less "$name" "$start"
    not_ran "$name"
done <<TABLE
build info /dev/zero  | --build-info /dev/zero       | --build-info: cannot read '/dev/zero': is a character device, not a regular file
build info FIFO       | --build-info $FIFO           | --build-info: cannot read '$FIFO': is a FIFO, not a regular file
build info directory  | --build-info $WORK           | --build-info: cannot read '$WORK': is a directory, not a regular file
build info too large  | --build-info $WORK/big.info  | --build-info: '$WORK/big.info' is larger than 16777216 bytes
image /dev/zero       | --image /dev/zero            | --image: cannot read '/dev/zero': is a character device, not a regular file
image FIFO            | --image $FIFO                | --image: cannot read '$FIFO': is a FIFO, not a regular file
swap to /dev/zero     | --swap 1:$WORK/x:/dev/zero   | --swap: cannot read '/dev/zero': is a character device, not a regular file
swap to a FIFO        | --swap 1:$WORK/x:$FIFO       | --swap: cannot read '$FIFO': is a FIFO, not a regular file
swap to nothing       | --swap 1:$WORK/x:$WORK/none  | --swap: cannot read '$WORK/none': No such file or directory
state /dev/zero       | --state /dev/zero            | --state: cannot read /dev/zero: is a character device, not a regular file
state FIFO            | --state $FIFO                | --state: cannot read $FIFO: is a FIFO, not a regular file
compare /dev/zero     | --compare /dev/zero          | --compare: cannot read '/dev/zero': is a character device, not a regular file
compare FIFO          | --compare $FIFO              | --compare: cannot read '$FIFO': is a FIFO, not a regular file
vcd FIFO              | --vcd $FIFO                  | --vcd: cannot write '$FIFO': is a FIFO, not a regular file
timeline /dev/null    | --timeline /dev/null         | --timeline: cannot write '/dev/null': is a character device, not a regular file
flash dump FIFO       | --build-info $WORK/qe.info --dump-flash $FIFO | --dump-flash: cannot write '$FIFO': is a FIFO, not a regular file
shell missing         | --shell=$WORK/none           | --shell: '$WORK/none' is not a program to run
shell a directory     | --shell=$WORK                | --shell: '$WORK' is not a program to run
shell not executable  | --shell=$WORK/qe.info        | --shell: '$WORK/qe.info' is not a program to run
shell without a path  | --shell=                     | --shell= needs a value
library a FIFO        | --preload $WORK/lib/libmcusim.so | $WORK/lib/libmcusim.so is not a shared library
TABLE
# The program itself is looked into only when it is a regular file.
start=$(now_ms)
"$MCUSIM" -- "$FIFO" 2>"$WORK/err"
expect_value "program a FIFO: status" "$?" 126
expect_value "program a FIFO: message" "$(cat "$WORK/err")" "mcusim: cannot run $FIFO: Permission denied"
took_less "program a FIFO" "$start"

# --- Signals: held off only while the program runs ------------------------------------
# Opening a FIFO transcript waits for a reader: a signal still ends the launcher.
mkdir -p "$WORK/tmp"
for sig in TERM INT HUP; do
    start=$(now_ms)
    TMPDIR=$WORK/tmp timeout -s $sig 0.3 "$MCUSIM" --transcript "$FIFO" -- sh -c "touch '$WORK/ran'" 2>/dev/null
    expect_value "SIG$sig while setting up: status" "$?" 124
    took_less "SIG$sig while setting up" "$start"
    not_ran "SIG$sig while setting up"
    expect_value "SIG$sig while setting up: nothing left behind" "$(ls "$WORK/tmp")" ""
done

# A capture that sigrok-cli takes seconds over (400 million samples that pack
# into 400 KB): a termination ends the launcher and sigrok-cli with it, and
# --timeout bounds sigrok-cli too.
python3 - "$WORK/slow.sr" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("version", "2")
    z.writestr("metadata", "[device 1]\ncapturefile=logic-1\ntotal probes=2\nsamplerate=1 MHz\n"
                           "probe1=SCL\nprobe2=SDA\nunitsize=1\n")
    with z.open("logic-1-1", "w") as f:
        for _ in range(400):
            f.write(bytes([3]) * (1 << 20))
PYTHON
still_decoding() { pgrep -f "sigrok-cli.*$WORK/slow.sr" >/dev/null; }
TMPDIR=$WORK/tmp timeout -k 20 --preserve-status -s TERM 1 "$MCUSIM_BIN" --compare "$WORK/slow.sr" -- true 2>/dev/null
expect_value "SIGTERM while sigrok-cli decodes: status" "$?" 143
for _ in $(seq 50); do still_decoding || break; sleep 0.1; done
expect_no_process "SIGTERM while sigrok-cli decodes: sigrok-cli runs on" "sigrok-cli.*$WORK/slow.sr"
expect_value "SIGTERM while sigrok-cli decodes: nothing left behind" "$(ls "$WORK/tmp")" ""
"$MCUSIM" --timeout 0.3 --compare "$WORK/slow.sr" -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
expect_value "sigrok-cli past --timeout: status" "$?" 2
expect_value "sigrok-cli past --timeout: message" "$(cat "$WORK/err")" \
    "mcusim: $WORK/slow.sr: sigrok-cli did not finish decoding it in 0.3 s (--timeout)"
not_ran "sigrok-cli past --timeout"
if still_decoding; then fail "sigrok-cli past --timeout: sigrok-cli runs on"; else pass; fi

# A stopped program is ended by the timeout, with every stopped process of its group.
# name | options | program and arguments
while IFS='|' read -r name opts program; do
    [ -z "$name" ] && continue
    name=$(trim "$name")
    start=$(now_ms)
    # shellcheck disable=SC2086 # options and program are words
    sim $opts -- $program
    expect_value "$name: status" "$RC" 124
    expect_value "$name: report" "$(printf '%s\n' "$REPORT" | head -1)" "timeout"
    took_less "$name" "$start"
done <<TABLE
program stops itself        | --timeout 0.5                                     | sh -c kill\$IFS-STOP\$IFS\$\$
--signal STOP to the tool   | --build-info $WORK/qe.info --signal STOP@2 --timeout 0.5 | $MCUFLASH $WORK/img.bin
TABLE
# The straggler carries this run's folder in its name: another self-check's,
# running at the same time, is not this one's.
sim --timeout 0.5 -- sh -c 'sh -c "kill -STOP \$\$; : $0" & wait' "misuse-straggler-$WORK"
expect_value "stopped member of the group: status" "$RC" 124
sleep 0.2
expect_no_process "stopped member of the group: still there" "misuse-straggler-$WORK"

# --- --swap: the program's view changes, the host's files do not -----------------------
mkdir -p "$WORK/swap/sub"
printf 'old\n' >"$WORK/swap/img"
printf 'new\n' >"$WORK/swap/new"
sim --swap "1:$WORK/swap/img:$WORK/swap/new" --swap "2:$WORK/swap/./sub/../img" -- \
    sh -c 'cd "$0" && cat img && sleep 1 && cat img && grep -rh . --include=img sub/.. && sleep 1
           cat sub/../img; echo "status $?"' "$WORK/swap"
# grep -r opens the file relative to a directory's descriptor.
expect_value "swap: what the program read" "$OUT" $'old\nnew\nnew\nstatus 1'
expect_value "swap: removed in the program's view" "$ERR" "cat: sub/../img: No such file or directory"
expect_transcript "swap: replaced" "swap $WORK/swap/img $WORK/swap/new"
expect_transcript "swap: removed" "swap $WORK/swap/img -"
expect_value "swap: the host's file unchanged" "$(cat "$WORK/swap/img" 2>&1)" "old"
expect_value "swap: the replacement still there" "$(cat "$WORK/swap/new" 2>&1)" "new"

# --- The host's bus and build information, when they cannot be hidden ------------------
host_files() { LC_ALL=C ls -d /dev/i2c-* /dev/i2c/* /etc/halvern_build_info 2>/dev/null; }
# Runs without namespaces: with nothing to hide (outputs *1), then with a stand-in
# bus to hide (outputs *2). As root in a /dev of its own, so that the stand-in
# buses of other tests running at the same time neither show nor count here.
cat >"$WORK/unhidden.sh" <<'SCRIPT'
WORK=$1 NO_NAMESPACES=$2 MCUSIM=$3 bus=$4
host_files() { LC_ALL=C ls -d /dev/i2c-* /dev/i2c/* /etc/halvern_build_info 2>/dev/null; }
host_files >"$WORK/exposed1"
"$NO_NAMESPACES" "$MCUSIM" -- sh -c 'echo ran' >"$WORK/out1" 2>"$WORK/err1"
echo $? >"$WORK/rc1"
[ -n "$bus" ] || exit 0
printf 'REAL' >"$bus"
host_files | paste -sd, | sed 's/,/, /g' >"$WORK/exposed2"
"$NO_NAMESPACES" "$MCUSIM" -- sh -c "touch '$WORK/ran'" 2>"$WORK/err2"
echo $? >"$WORK/rc2"
rm -f "$bus"
SCRIPT
if [ "$(id -u)" = 0 ]; then
    in_private_dev "$WORK/dev" bash "$WORK/unhidden.sh" "$WORK" "$NO_NAMESPACES" "$MCUSIM" /dev/i2c-77
    expect_value "private /dev for the unhidden-bus checks" "$?" 0
else
    bash "$WORK/unhidden.sh" "$WORK" "$NO_NAMESPACES" "$MCUSIM" ""
    echo "note: not root, the refusal with a host bus to hide is left out"
fi
if [ -s "$WORK/exposed1" ]; then
    echo "note: the host has $(tr '\n' ' ' <"$WORK/exposed1"), the run without anything to hide is left out"
else
    expect_value "no namespaces, nothing to hide: status" "$(cat "$WORK/rc1")" 0
    expect_value "no namespaces, nothing to hide: the program ran" "$(cat "$WORK/out1")" "ran"
fi
if [ -e "$WORK/rc2" ]; then
    expect_value "no namespaces, a bus to hide: status" "$(cat "$WORK/rc2")" 2
    expect_value "no namespaces, a bus to hide: message" "$(head -1 "$WORK/err2")" \
        "mcusim: cannot hide the host's $(cat "$WORK/exposed2") from the program (unshare: Operation not permitted), and a process that drops the simulator's library would reach it"
    not_ran "no namespaces, a bus to hide"
fi

# --- An output never overwrites an input or another output ---------------------------
# Every pair of the run's files in which one is written, both naming one
# file: refused before anything is created or truncated, naming both, the
# file as it was. The inputs come first, then what is written (--state is
# both): the later of a pair is the one that would overwrite.
SAME=$WORK/same.pvs
printf 'board: qe\n' >"$SAME"
cp "$SAME" "$WORK/same.orig"
mkdir -p "$WORK/lib2"
ln -s "$SAME" "$WORK/lib2/libmcusim.so"
# label | options ({} is the path; PROGRAM and LAST stand for the program and its last argument) | path
files=(
    "the program|PROGRAM|$SAME"
    "the program's last argument|LAST|$SAME"
    "--image|--image {}|$SAME"
    "--build-info|--build-info {}|$SAME"
    "--swap|--swap 1:$WORK/x:{}|$SAME"
    "--preload|--preload {}|$WORK/lib2/libmcusim.so"
    "--compare|--compare {}|$SAME"
    "--state|--state {}|$SAME"
    "--transcript|--transcript {}|$SAME"
    "--wire|--wire {}|$SAME"
    "--report|--report {}|$SAME"
    "--vcd|--vcd {}|$SAME"
    "--vcd's session|--vcd $WORK/same.vcd|$SAME"
    "--timeline|--timeline {}|$SAME"
    "--dump-flash|--dump-flash {}|$SAME"
)
first_written=7
pairs=0
for ((j = first_written; j < ${#files[@]}; j++)); do
    IFS='|' read -r label_j opts_j path_j <<<"${files[j]}"
    for ((i = 0; i < j; i++)); do
        IFS='|' read -r label_i opts_i path_i <<<"${files[i]}"
        [ "${opts_i%% *}" = "${opts_j%% *}" ] && continue # one option given twice
        args=() program=(sh -c "touch '$WORK/ran'") last=()
        for opts_path in "$opts_i|$path_i" "$opts_j|$path_j"; do
            case ${opts_path%%|*} in
            PROGRAM) program=("${opts_path#*|}") ;;
            LAST) last=("${opts_path#*|}") ;;
            *) read -ra words <<<"${opts_path%%|*}"; args+=("${words[@]//\{\}/${opts_path#*|}}") ;;
            esac
        done
        "$MCUSIM" "${args[@]}" -- "${program[@]}" "${last[@]}" >/dev/null 2>"$WORK/err"
        rc=$?
        name="$label_j over $label_i"
        if [ "$rc" = 2 ] && [ "$(cat "$WORK/err")" = "mcusim: $label_j '$path_j' would overwrite $label_i '$path_i': they are the same file" ] &&
            cmp -s "$SAME" "$WORK/same.orig" && [ ! -e "$WORK/ran" ]; then
            pass
        else
            fail "$name" "status $rc: $(head -2 "$WORK/err")" "the file: $(od -c "$SAME" | head -2)"
        fi
        cp "$WORK/same.orig" "$SAME"
        rm -f "$WORK/ran"
        pairs=$((pairs + 1))
    done
done
expect_value "same file: pairs tried" "$pairs" 83
# Files still to be made are the same by their folder and name, a link's
# target included: neither is created.
mkdir "$WORK/sub"
ln -s "$WORK/new.log" "$WORK/link.log"
# name | options | first line of the error, after "mcusim: "
while IFS='|' read -r name opts message; do
    [ -z "$name" ] && continue
    name=$(trim "$name")
    # shellcheck disable=SC2086 # options are words
    "$MCUSIM" $opts -- sh -c "touch '$WORK/ran'" 2>"$WORK/err"
    expect_value "$name: status" "$?" 2
    expect_value "$name: message" "$(head -1 "$WORK/err")" "mcusim: $(trim "$message")"
    not_ran "$name"
    if [ -e "$WORK/new.svg" ] || [ -e "$WORK/new.log" ]; then fail "$name: a file was made"; else pass; fi
done <<TABLE
new, another folder's name | --vcd $WORK/new.svg --timeline $WORK/sub/../new.svg | --timeline '$WORK/sub/../new.svg' would overwrite --vcd '$WORK/new.svg': they are the same file
new, through a link        | --transcript $WORK/link.log --wire $WORK/new.log    | --wire '$WORK/new.log' would overwrite --transcript '$WORK/link.log': they are the same file
TABLE
# Inputs may be one file, and outputs that are no regular file destroy nothing.
"$MCUSIM" --image "$SAME" --build-info "$SAME" -- sh -c 'echo ran' "$SAME" >"$WORK/out" 2>/dev/null
expect_value "one file read twice: the program ran" "$(cat "$WORK/out")" "ran"
"$MCUSIM" --transcript /dev/null --wire /dev/null -- sh -c 'echo ran' >"$WORK/out" 2>/dev/null
expect_value "two logs on /dev/null: the program ran" "$(cat "$WORK/out")" "ran"

# --- The common options ---------------------------------------------------------------
version=$(sed -n '1s/^[^(]*(\([^)]*\)-[^-)]*).*/\1/p' "$SOURCE_DIR/debian/changelog")
# name | arguments | status | stream | its first line
while IFS='|' read -r name args rc stream first; do
    [ -z "$name" ] && continue
    name=$(trim "$name")
    # shellcheck disable=SC2086 # arguments are words
    "$MCUSIM" $args >"$WORK/out" 2>"$WORK/err"
    expect_value "$name: status" "$?" "$(trim "$rc")"
    expect_value "$name: first line" "$(head -1 "$WORK/$(trim "$stream")")" "$(trim "$first")"
done <<TABLE
-h                      | -h                          | 0 | out | Usage: mcusim [options] -- PROGRAM [ARGS...]
-h after options        | --no-bus -h                 | 0 | out | Usage: mcusim [options] -- PROGRAM [ARGS...]
another short option    | -x -- true                  | 2 | err | mcusim: unknown option '-x'
--version               | --version                   | 0 | out | mcusim (mcuflash) $version
--version, old use      | --version 255,4 -- true     | 2 | err | mcusim: --version stands alone; the 0x50 version register's readings are --mcu-version LIST
--slow, bad ordinal     | --slow raw:x -- true        | 2 | err | mcusim: --slow: ordinal 'x' is not * or a number from 1 to 4294967295
--slow with an errno    | --slow raw:1:EIO -- true    | 2 | err | mcusim: --slow: 'raw:1:EIO' is not KIND[/SEL]:N
--slow, unknown kind    | --slow bogus:1 -- true      | 2 | err | mcusim: --slow: unknown kind 'bogus'
--fail, bad ordinal     | --fail raw:x -- true        | 2 | err | mcusim: --fail: ordinal 'x' is not * or a number from 1 to 4294967295
TABLE
expect_value "-h: the whole usage" "$("$MCUSIM" -h)" "$("$MCUSIM" --help)"
slows=()
for i in $(seq 33); do slows+=(--slow "raw:$i"); done
"$MCUSIM" "${slows[@]}" -- true 2>"$WORK/err"
expect_value "33 rules: message" "$(head -1 "$WORK/err")" "mcusim: --slow: at most 32 --fail and --slow rules"

"$MCUSIM" --print-mcu-settings --build-info "$WORK/xo.info" --mcu-version 255,4 --fail data:3 >"$WORK/out" 2>"$WORK/err"
expect_value "print settings, no program: status" "$?" 0
expect_value "print settings, no program: settings" "$(cat "$WORK/out")" \
    $'MCUSIM_MCUS=0x50\nMCUSIM_FAULTS=data:3:EIO\nMCUSIM_VERSION=255,4'
"$MCUSIM" --print-mcu-settings --report "$WORK/unmade" -- sh -c "touch '$WORK/ran'" >/dev/null 2>&1
expect_value "print settings with a program: status" "$?" 0
not_ran "print settings with a program"
if [ -e "$WORK/unmade" ]; then fail "print settings with a program: a report was created"; else pass; fi

# --- An image the launcher cannot read is still rehearsed -------------------------------
mkdir -p "$WORK/locked" "$WORK/open"
chmod 755 "$WORK/locked"
chmod 777 "$WORK/open"
cp "$WORK/img.bin" "$WORK/locked/img.bin"
chmod 000 "$WORK/locked/img.bin"
# As root, without the capabilities that pass over a file's mode: root stays
# the owner of the build tree, which another user may not reach.
no_override=()
if [ "$(id -u)" = 0 ]; then
    caps=-dac_override,-dac_read_search
    no_override=(setpriv --inh-caps="$caps" --bounding-set="$caps")
fi
"${no_override[@]}" "$MCUSIM" --build-info "$WORK/qe.info" --report "$WORK/open/report" -- \
    "$MCUFLASH" "$WORK/locked/img.bin" >"$WORK/out" 2>"$WORK/err"
expect_value "unreadable image: the tool's own status" "$?" 1
expect_value "unreadable image: the tool's own message" "$(cat "$WORK/err")" \
    "Could not open $WORK/locked/img.bin (Permission denied)"
expect_value "unreadable image: report" "$(sed -n '1,2p' "$WORK/open/report" | paste -sd'|')" "exit 1|flash 0x51 untouched"
"${no_override[@]}" "$MCUSIM" --image "$WORK/locked/img.bin" -- true 2>"$WORK/err"
expect_value "unreadable --image: status" "$?" 2
expect_value "unreadable --image: message" "$(head -1 "$WORK/err")" \
    "mcusim: --image: cannot read '$WORK/locked/img.bin': Permission denied"

finish

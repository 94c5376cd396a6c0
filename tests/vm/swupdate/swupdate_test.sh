#!/bin/bash
# SPDX-License-Identifier: MIT
# The MCU update inside a real update agent: Debian's swupdate on the
# virtual device installs the example bundle (examples/swupdate), built here
# from generated images and signed with a throw-away key. Every scenario
# also runs with a stand-in tool that always exits 0 (exit0_NAME), and its
# checks must fail there: an agent that cannot see a failed flash is caught.
# Ends with "N passed, M failed" and status 1 on any failure.
#   tests/vm/swupdate/swupdate_test.sh [SCENARIO...]   (default: all; VM_TOOL, VM_RESPONDER, MCUSIM: the builds)
set -u
cd "$(dirname "$0")/../../.." || exit 2
here=tests/vm/swupdate
tool=${VM_TOOL:-build/mcuflash}
responder=${VM_RESPONDER:-build/vm/responder}
mcusim=${MCUSIM:-build/sim/mcusim}
scenarios=(qe_install qe_handed qe_no_tool qe_nak xo_bad_header qe_stdin_closed qe_kill_retry qe_retry_at_once qe_ctrl_c qe_stopped)
[ $# -eq 0 ] || scenarios=("$@")
work=build-vm/amd64/swupdate-test$([ $# -eq 0 ] || printf -- '-%s' "$@")
scripts/install_missing.sh agents || exit 2

passed=0
failed=0
caught=0
section_failures=0 # failed checks of the scenario being checked
quiet=false        # a stand-in's run: failures are counted, not printed
first_caught=""
fail() {
    section_failures=$((section_failures + 1))
    [ -n "$first_caught" ] || first_caught=$1
    $quiet && return
    failed=$((failed + 1))
    echo "FAIL: $1"
    [ -n "${2:-}" ] && printf '  %s\n' "$2"
}

. tests/support/checks.sh

# expect_logged CHECK RUN TEXT: every line of TEXT is one of swupdate's
# error records (the tool's stderr), in order.
expect_logged() {
    local want got
    want=$(printf '%s\n' "$3" | sed 's/^/ERROR : /')
    got=$(sed -n 's/^\[ERROR\] : SWUPDATE failed \[0\] \(ERROR : .*\)$/\1/p' "$out/$2.err" 2>/dev/null)
    if [ "$(printf '%s\n' "$got" | grep -Fx -f <(printf '%s\n' "$want"))" = "$want" ]; then
        pass
    else
        fail "$1" "$2.err lacks the tool's messages: want
$want
got
$got"
    fi
}
# The agent's verdict on an install: status and its closing records.
expect_installed() { # CHECK RUN
    local before=$failed
    expect "$1: swupdate's status" "$2.status" 0
    expect_line "$1: swupdate reports success" "$2.out" 'SWUPDATE successful !'
    expect_no_line "$1: no error records" "$2.err" 'ERROR'
    [ "$failed" = "$before" ] || ends_shown "$2.out" "$2.err" agent-restarts
}
# The last lines of each FILE, for a failed check.
ends_shown() { # FILE...
    local file
    for file in "$@"; do
        [ -e "$out/$file" ] || continue
        echo "  $file, its end:"
        tail -n 15 "$out/$file" | sed 's/^/    /'
    done
}
expect_refused() { # CHECK RUN
    expect "$1: swupdate's status" "$2.status" 1
    expect_line "$1: the postinst script failed" "$2.err" 'execute postinstall scripts failed'
    expect_line "$1: swupdate reports the failure" "$2.err" 'SWUpdate \*failed\* !'
}

# --- inputs -----------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work/scenarios" "$work/images"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj /CN=mcuflash-test >/dev/null 2>&1 || { echo "openssl cannot make a key" >&2; exit 2; }
head -c 640 /dev/urandom >"$work/images/qe"
head -c 4096 /dev/urandom >"$work/images/qe_long"
{ printf '\x12\x34\x00\x21\xc5'; head -c 145 /dev/urandom; } >"$work/images/xo_bad"
printf '#!/bin/sh\nexit 0\n' >"$work/exit0"
chmod +x "$work/exit0"
gcc -static -O2 -Wall -Wextra -Werror -o "$work/exec-probe" "$here/exec_probe.c" || exit 2
probed="qe_handed qe_stdin_closed" # what the agent hands the tool at exec

# scenario NAME IMAGE MCUSIM_OPTIONS...: the scenario's folder, and its stand-in twin.
scenario() {
    local name=$1 image=$2 dir
    shift 2
    for dir in "$work/scenarios/$name" "$work/scenarios/exit0_$name"; do
        cp -r "$here/scenarios/$name" "$dir"
        cp "$here/agent.sh" "$here/agent-exec.sh" "$work/cert.pem" "$work/exit0" "$dir/"
        cp "$work/images/$image" "$dir/image.bin"
        case " $probed " in *" $name "*) cp "$work/exec-probe" "$dir/" ;; esac
        [ "$name" = qe_no_tool ] && printf 'not a program\n' >"$dir/replace-tool"
        examples/swupdate/make-bundle.sh "$dir/image.bin" "$work/key.pem" "$work/cert.pem" "$dir/bundle.swu" ||
            exit 2
        "$mcusim" "$@" --image "$dir/image.bin" --print-mcu-settings -- true >"$dir/mcu.settings" || exit 2
    done
}
qe=(--board 'board: qe')
for name in "${scenarios[@]}"; do
    case $name in
    qe_install | qe_handed | qe_no_tool | qe_stdin_closed) scenario "$name" qe "${qe[@]}" ;;
    qe_nak) scenario qe_nak qe "${qe[@]}" --fail raw:100:EREMOTEIO ;;
    xo_bad_header) scenario xo_bad_header xo_bad --board 'board: xo' ;;
    qe_kill_retry | qe_retry_at_once | qe_ctrl_c | qe_stopped) scenario "$name" qe_long "${qe[@]}" ;;
    *) echo "no scenario $name" >&2; exit 2 ;;
    esac
done

# --- one boot ------------------------------------------------------------------------
VM_SWUPDATE=1 VM_TOOL=$tool VM_RESPONDER=$responder \
    scripts/vm.sh run "$work/scenarios" "$work/results"
status=$?
out=$work/results
if [ $status -eq 0 ]; then pass; else fail "vm.sh run: status" "$status"; fi

# --- the checks, one function a scenario -------------------------------------------
# What the tool says on the simulated board, for the same image and faults.
sim_err() { # SCENARIO MCUSIM_OPTIONS...
    local name=$1
    shift
    "$mcusim" "$@" --report /dev/null -- "$tool" "$work/scenarios/$name/image.bin" 2>&1 >/dev/null |
        sed "s|$work/scenarios/$name/image.bin|/tmp/mcu-image.bin|g"
}
holds_image() { # CHECK
    expect_line "$1: the MCU holds the image" report '^flash 0x51 holds image \(.*\)$'
}

check_qe_install() {
    expect_installed qe_install install
    holds_image qe_install
    expect qe_install/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
    # The tool's stdout goes to swupdate's log as trace records (-v).
    expect_line "qe_install: the tool's progress in swupdate's log" install.out '\[read_lines_notify\] : Complete: 100%$'
    expect_line "qe_install: the tool's last line" install.out '\[read_lines_notify\] : Flash complete, took [0-9]+ seconds$'
    # -L: swupdate's records in the system log beside the tool's own.
    expect_line "qe_install: the system log has swupdate's success" syslog ' user\.info swupdate: SUCCESS SWUPDATE successful !$'
    expect_line "qe_install: the system log has the tool's records" syslog ' daemon\.notice mcuflash: ZRT MCU flashing: 100% complete$'
}

check_qe_handed() {
    expect_installed qe_handed install
    holds_image qe_handed
    # What swupdate hands the tool: stdin passed on, stdout and stderr pipes
    # it reads, descriptors of its own left open, its own process group and
    # session, no terminal, nothing blocked; the handler's shell (busybox)
    # execs the script and the script the tool, so swupdate is its parent,
    # and busybox's own SIGQUIT ignored comes with it.
    expect_line "qe_handed: the tool's stdin is the agent's" install.exec '^fd 0 /scenarios/qe_handed/stdin.txt$'
    expect_line "qe_handed: the tool's stdout is a pipe" install.exec '^fd 1 pipe:'
    expect_line "qe_handed: the tool's stderr is a pipe" install.exec '^fd 2 pipe:'
    expect_line "qe_handed: swupdate's own descriptors left open" install.exec '^fd [3-9] '
    expect_line "qe_handed: in swupdate's process group and session" install.exec \
        '^parent \(swupdate\) pgrp same session same tty 0$'
    expect_line "qe_handed: no signal blocked" install.exec '^SigBlk:\s*0000000000000000$'
    expect_line "qe_handed: SIGQUIT ignored, nothing else" install.exec '^SigIgn:\s*0000000000000004$'
}

check_qe_no_tool() {
    expect "qe_no_tool: swupdate's status" install.status 1
    expect_logged "qe_no_tool: the handler's message" install "flash-mcu: no /usr/sbin/mcuflash"
    expect_line "qe_no_tool: the preinst script failed" install.err 'execute preinstall scripts failed'
    expect "qe_no_tool: no image written" image-file none
    expect "qe_no_tool: the MCUs untouched" report "flash 0x51 untouched
flash 0x50 untouched"
}

check_qe_nak() {
    expect_refused qe_nak install
    expect_logged "qe_nak: the tool's messages" install "$(sim_err qe_nak "${qe[@]}" --fail raw:100:EREMOTEIO)"
    expect_line "qe_nak: the MCU lacks the image" report '^flash 0x51 lacks image'
    expect_line "qe_nak: the NAK on the wire" wire '= -1 EREMOTEIO$'
}

check_xo_bad_header() {
    expect_refused xo_bad_header install
    expect_logged "xo_bad_header: the tool's message" install "$(sim_err xo_bad_header --board 'board: xo')"
    expect "xo_bad_header: the MCUs untouched" report "flash 0x51 untouched
flash 0x50 untouched"
    expect_no_line "xo_bad_header: no transfer" wire .
    expect "xo_bad_header: no line driven" lines "lines mcu-download=- mcu-watchdog=- mcu-reset=-"
}

check_qe_stdin_closed() {
    expect_installed qe_stdin_closed install
    holds_image qe_stdin_closed
    # swupdate passes its closed stdin on, so the tool's first open takes 0.
    expect_line "qe_stdin_closed: the tool starts with descriptor 0 closed" install.exec '^fd 0 closed$'
    expect_line "qe_stdin_closed: descriptor 0 on /dev/null" install.fds '^fd 0 /dev/null$'
    expect_line "qe_stdin_closed: the bus open" install.fds '^fd [0-9]+ /dev/i2c-0$'
    expect_no_line "qe_stdin_closed: the bus not on 0-2" install.fds '^fd [012] /dev/i2c-0$'
}

check_qe_kill_retry() {
    expect "qe_kill_retry: swupdate killed" killed.status 137
    expect_line "qe_kill_retry: killed mid-flash" killed.signalled-at '^[0-9]+$'
    # Nothing ends the tool with the agent: it flashes on, its output lost.
    # Its progress reached swupdate as it went (stdout flushed line by line).
    expect_line "qe_kill_retry: progress logged before the kill" killed.out '\[read_lines_notify\] : .*Complete: [0-9]+%$'
    expect "qe_kill_retry: the tool outlives the agent" tool-after-kill left
    expect "qe_kill_retry: and ends" tool-gone 0
    expect_installed qe_kill_retry retry
    holds_image qe_kill_retry
    expect qe_kill_retry/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
}

check_qe_retry_at_once() {
    expect "qe_retry_at_once: swupdate killed" killed.status 137
    expect_refused qe_retry_at_once at-once
    expect_logged "qe_retry_at_once: the lock's message" at-once "/dev/i2c-0 is locked by another process"
    expect "qe_retry_at_once: the first tool ends" tool-gone 0
    expect_installed qe_retry_at_once retry
    holds_image qe_retry_at_once
}

check_qe_ctrl_c() {
    expect "qe_ctrl_c: swupdate ends by SIGINT" interrupted.status 130
    expect "qe_ctrl_c: the tool ends with the agent" tool-after-interrupt gone
    expect_installed qe_ctrl_c retry
    holds_image qe_ctrl_c
}

check_qe_stopped() {
    expect "qe_stopped: swupdate ends by SIGTERM" stopped.status 143
    expect "qe_stopped: the tool ends with it" tool-after-stop gone
    expect_line "qe_stopped: mid-flash" stopped.signalled-at '^[0-9]+$'
    expect_installed qe_stopped retry
    holds_image qe_stopped
}

results=$out
for name in "${scenarios[@]}"; do
    # The real tool: every check holds.
    out=$results/$name
    quiet=false
    if [ "$(cat "$out/run-status" 2>/dev/null)" = 0 ]; then pass; else fail "$name: ran to its end"; fi
    "check_$name"
    # The stand-in that always exits 0: some check must fail.
    out=$results/exit0_$name
    quiet=true
    section_failures=0
    first_caught=""
    "check_$name"
    quiet=false
    if [ "$section_failures" -gt 0 ]; then
        caught=$((caught + 1))
        echo "exit0_$name: the always-0 stand-in fails $section_failures checks, first '$first_caught'"
        pass
    else
        fail "$name: a tool that always exits 0 passes every check"
    fi
done
echo "$passed passed, $failed failed; a tool that always exits 0 caught in $caught of ${#scenarios[@]} scenarios"
[ $failed -eq 0 ]

#!/bin/bash
# SPDX-License-Identifier: MIT
# The MCU update inside RAUC: Debian's rauc on the virtual device installs
# the example bundle (examples/rauc), built here from generated images and
# signed with a throw-away key. Every scenario also runs with a stand-in
# tool that always exits 0 (exit0_NAME), and its checks must fail there: an
# agent that cannot see a failed flash is caught.
# Ends with "N passed, M failed" and status 1 on any failure.
#   tests/vm/rauc/rauc_test.sh [SCENARIO...]   (default: all; VM_TOOL, VM_RESPONDER, MCUSIM: the builds)
set -u
cd "$(dirname "$0")/../../.." || exit 2
here=tests/vm/rauc
tool=${VM_TOOL:-build/mcuflash}
responder=${VM_RESPONDER:-build/vm/responder}
mcusim=${MCUSIM:-build/sim/mcusim}
scenarios=(qe_install qe_nak qe_kill_retry xo_bad_header)
[ $# -eq 0 ] || scenarios=("$@")
work=build-vm/amd64/rauc-test$([ $# -eq 0 ] || printf -- '-%s' "$@")
. tests/vm/agent_twins.sh

# The agent's verdict on an install: status, its closing line, and the
# MCU slot's record.
expect_installed() { # CHECK RUN SCENARIO
    expect "$1: rauc install's status" "$2.status" 0
    expect_line "$1: rauc reports success" "$2.out" '^Installing `.*/bundle\.raucb` succeeded$'
    expect_text_line "$1: the MCU slot recorded ok" "$2.slot" "status=ok"
    expect_text_line "$1: the MCU slot records the image" "$2.slot" "sha256=$(image_digest "$3")"
}
# The hook's failure relayed: status 1, the hook's exit named, and no
# record of the new image.
expect_refused() { # CHECK RUN SCENARIO
    expect "$1: rauc install's status" "$2.status" 1
    expect_line "$1: rauc names the failed hook" "$2.out" \
        '^LastError: Installation error: Failed updating slot mcu\.0: failed to run slot hook: Child process exited with code 1$'
    expect_line "$1: rauc reports the failure" "$2.err" '^Installing `.*/bundle\.raucb` failed$'
    expect_no_line "$1: the image not recorded" "$2.slot" "^sha256=$(image_digest "$3")$"
}
# The hook's stdout and stderr are the service's: the tool's messages, in
# order, in its log.
expect_logged() { # CHECK TEXT
    local got
    got=$(grep -Fx -f <(printf '%s\n' "$2") "$out/service.log" 2>/dev/null)
    if [ "$got" = "$2" ]; then pass; else fail "$1" "service.log lacks the tool's messages: want
$2
got
$got"; fi
}

# --- inputs -----------------------------------------------------------------------
agent_inputs
bundle_made() { # DIR
    cp examples/rauc/system.conf "$work/cert.pem" "$1/" || return
    examples/rauc/make-bundle.sh "$1/image.bin" "$work/key.pem" "$work/cert.pem" "$1/bundle.raucb" \
        >"$work/bundle.log" 2>&1 || { cat "$work/bundle.log" >&2; return 1; }
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj /CN=mcuflash-test >/dev/null 2>&1 || { echo "openssl cannot make a key" >&2; exit 2; }
qe=(--board 'board: qe')
nak=(--fail raw:100:EREMOTEIO)
for name in "${scenarios[@]}"; do
    case $name in
    qe_install) scenario qe_install qe "${qe[@]}" ;;
    qe_nak) scenario qe_nak qe "${qe[@]}" "${nak[@]}" ;;
    qe_kill_retry) scenario qe_kill_retry qe_long "${qe[@]}" ;;
    xo_bad_header) scenario xo_bad_header xo_bad --board 'board: xo' ;;
    *) echo "no scenario $name" >&2; exit 2 ;;
    esac
done

# --- one boot ------------------------------------------------------------------------
VM_RAUC=1 VM_TOOL=$tool VM_RESPONDER=$responder \
    scripts/vm.sh run "$work/scenarios" "$work/results"
status=$?
out=$work/results
if [ $status -eq 0 ]; then pass; else fail "vm.sh run: status" "$status"; fi

# --- the checks, one function a scenario -------------------------------------------
image=/run/rauc/bundle/mcu.img # where the service mounts the bundle

check_qe_install() {
    expect_installed qe_install install qe_install
    holds_image qe_install
    expect qe_install/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
    # The tool's output is the service's, as the service runs the hook.
    expect_line "qe_install: the tool's progress in the service's log" service.log '^Complete: 100%$'
    expect_line "qe_install: the tool's last line" service.log '^Flash complete, took [0-9]+ seconds$'
}

check_qe_nak() {
    expect_refused qe_nak install qe_nak
    expect_logged "qe_nak: the tool's messages" "$(sim_err qe_nak "$image" "${qe[@]}" "${nak[@]}")"
    expect_line "qe_nak: the MCU lacks the image" report '^flash 0x51 lacks image'
    expect_line "qe_nak: the NAK on the wire" wire '= -1 EREMOTEIO$'
}

check_qe_kill_retry() {
    expect "qe_kill_retry: the client loses the service" killed.status 2
    expect_text_line "qe_kill_retry: and says so" killed.err "RAUC service disappeared"
    expect_line "qe_kill_retry: killed mid-flash" signalled-at '^[0-9]+$'
    expect "qe_kill_retry: the install not recorded" killed.slot none
    # Nothing ends the tool with the service: it flashes on.
    expect "qe_kill_retry: the tool outlives the service" tool-after-kill left
    expect "qe_kill_retry: and ends" tool-gone 0
    expect_installed qe_kill_retry retry qe_kill_retry
    holds_image qe_kill_retry
    expect qe_kill_retry/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
}

check_xo_bad_header() {
    expect_refused xo_bad_header install xo_bad_header
    expect_logged "xo_bad_header: the tool's message" "$(sim_err xo_bad_header "$image" --board 'board: xo')"
    untouched xo_bad_header
}

twins_checked "$out" "${scenarios[@]}"

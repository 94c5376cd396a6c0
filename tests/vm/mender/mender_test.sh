#!/bin/bash
# SPDX-License-Identifier: MIT
# The MCU update inside Mender: Debian's mender client on the virtual device
# installs the example artifact (examples/mender) in standalone mode, built
# here from generated images and signed with a throw-away key. Every
# scenario also runs with a stand-in tool that always exits 0 (exit0_NAME),
# and its checks must fail there: an agent that cannot see a failed flash
# is caught.
# Ends with "N passed, M failed" and status 1 on any failure.
#   tests/vm/mender/mender_test.sh [SCENARIO...]   (default: all; VM_TOOL, VM_RESPONDER, MCUSIM: the builds)
set -u
cd "$(dirname "$0")/../../.." || exit 2
here=tests/vm/mender
tool=${VM_TOOL:-build/mcuflash}
responder=${VM_RESPONDER:-build/vm/responder}
mcusim=${MCUSIM:-build/sim/mcusim}
scenarios=(qe_install qe_nak qe_kill_retry xo_bad_header)
[ $# -eq 0 ] || scenarios=("$@")
work=build-vm/amd64/mender-test$([ $# -eq 0 ] || printf -- '-%s' "$@")
. tests/vm/agent_twins.sh

# The artifact's name, as make-artifact.sh gives it.
artifact_name() { # SCENARIO
    echo "mcu-$(image_digest "$1" | cut -c1-16)"
}
# The agent's verdict on an install: status, the commit a module without
# rollback gets from install itself, and the artifact the device runs.
# mender commit then has nothing to commit.
expect_installed() { # CHECK RUN SCENARIO
    expect "$1: mender install's status" "$2.status" 0
    expect_text_line "$1: committed at once" "$2.out" "Artifact doesn't support rollback. Committing immediately."
    expect "$1: the device runs the artifact" "$2.artifact" "$(artifact_name "$3")"
    expect_commit_empty "$1" "$2"
}
# The module's failure relayed: status 1, the module's exit named, no
# commit, and the artifact marked inconsistent.
expect_refused() { # CHECK RUN SCENARIO
    expect "$1: mender install's status" "$2.status" 1
    expect_line "$1: mender names the module's failure" "$2.err" \
        'level=error msg="Installation failed: Update module terminated abnormally: exit status 1"$'
    expect_no_line "$1: not committed" "$2.out" '^Committing Artifact\.\.\.$'
    expect "$1: the artifact marked inconsistent" "$2.artifact" "$(artifact_name "$3")_INCONSISTENT"
    expect_commit_empty "$1" "$2"
}
expect_commit_empty() { # CHECK RUN
    expect_line "$1: mender commit finds nothing to commit" "$2.commit" 'level=error msg="Could not commit Artifact: There is nothing to commit"$'
    expect_line "$1: mender commit's status" "$2.commit" '^status 2$'
}
# The module's stdout and stderr go to mender's log on its stderr, a
# record for each chunk read: every message of the tool in some stderr record.
expect_logged() { # CHECK RUN TEXT
    local line missing=""
    while IFS= read -r line; do
        grep -F 'Output (stderr) from command' "$out/$2.err" 2>/dev/null | grep -qF -- "$line" ||
            missing="$missing${missing:+, }$line"
    done <<<"$3"
    if [ -z "$missing" ]; then pass; else fail "$1" "$2.err lacks the tool's messages: $missing"; fi
}

# --- inputs -----------------------------------------------------------------------
agent_inputs
bundle_made() { # DIR
    cp examples/mender/mender.conf examples/mender/mcu "$1/" || return
    cp "$work/key.pem.pub" "$1/verify-key.pem" || return
    examples/mender/make-artifact.sh "$1/image.bin" "$work/key.pem" "$1/artifact.mender" \
        >"$work/artifact.log" 2>&1 || { cat "$work/artifact.log" >&2; return 1; }
}
{ openssl ecparam -genkey -name prime256v1 -noout -out "$work/key.pem" &&
    openssl ec -in "$work/key.pem" -pubout -out "$work/key.pem.pub"; } >/dev/null 2>&1 ||
    { echo "openssl cannot make a key" >&2; exit 2; }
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
VM_MENDER=1 VM_TOOL=$tool VM_RESPONDER=$responder \
    scripts/vm.sh run "$work/scenarios" "$work/results"
status=$?
out=$work/results
if [ $status -eq 0 ]; then pass; else fail "vm.sh run: status" "$status"; fi

# --- the checks, one function a scenario -------------------------------------------
image=/var/lib/mender/modules/v3/payloads/0000/tree/files/image.bin # where mender stores the file

check_qe_install() {
    expect_installed qe_install install qe_install
    holds_image qe_install
    expect qe_install/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
    expect_line "qe_install: the tool's progress in mender's log" install.err \
        'Output \(stdout\) from command \\"/usr/share/mender/modules/v3/mcu\\": .*Complete: 100%'
}

check_qe_nak() {
    expect_refused qe_nak install qe_nak
    # Mender's provides name the failed artifact's software all the same.
    expect_text_line "qe_nak: the provides name the new software" install.provides \
        "rootfs-image.mcu.version=$(artifact_name qe_nak)"
    expect_logged "qe_nak: the tool's messages" install "$(sim_err qe_nak "$image" "${qe[@]}" "${nak[@]}")"
    expect_line "qe_nak: the MCU lacks the image" report '^flash 0x51 lacks image'
    expect_line "qe_nak: the NAK on the wire" wire '= -1 EREMOTEIO$'
}

check_qe_kill_retry() {
    expect "qe_kill_retry: mender install killed" killed.status 137
    expect_line "qe_kill_retry: killed mid-flash" signalled-at '^[0-9]+$'
    expect "qe_kill_retry: the device still runs its artifact" killed.artifact halvern-base
    # Nothing ends the tool with the agent: it flashes on.
    expect "qe_kill_retry: the tool outlives the agent" tool-after-kill left
    expect "qe_kill_retry: and ends" tool-gone 0
    expect_installed qe_kill_retry retry qe_kill_retry
    holds_image qe_kill_retry
    expect qe_kill_retry/lines lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"
}

check_xo_bad_header() {
    expect_refused xo_bad_header install xo_bad_header
    expect_logged "xo_bad_header: the tool's message" install "$(sim_err xo_bad_header "$image" --board 'board: xo')"
    untouched xo_bad_header
}

twins_checked "$out" "${scenarios[@]}"

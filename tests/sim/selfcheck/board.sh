# SPDX-License-Identifier: MIT
# shellcheck shell=bash # sourced
# shellcheck disable=SC2034 # read by the scripts that source this
# Shared by the self-check scripts: run a command under mcusim, and check
# what the board recorded (tests/support/checks.sh has the checks).
# Usage from a script: MCUSIM=path; . board.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/selfcheck.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

# sim [mcusim options...] -- PROGRAM [ARGS...]
# Leaves RC, OUT, ERR, REPORT and the transcript in $WORK/transcript.
sim() {
    "$MCUSIM" --transcript "$WORK/transcript" --report "$WORK/report" "$@" \
        >"$WORK/out" 2>"$WORK/err"
    RC=$?
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
    REPORT=$(cat "$WORK/report" 2>/dev/null)
}

# The last sim call's transcript has exactly this line / no line matching
# the extended regex; its report has exactly this line.
expect_transcript() { expect_text_line "$1" "$WORK/transcript" "$2"; }
expect_no_transcript() { expect_no_line "$1" "$WORK/transcript" "$2"; }
expect_report() { expect_text_line "$1" "$WORK/report" "$2"; }

# in_private_dev DIR COMMAND [ARGS...] (root): COMMAND with a /dev of its
# own (a tmpfs in DIR with null, zero and urandom), so that a device node it
# plants never meets the launchers of tests that run meanwhile, which refuse
# to run when a host bus node vanishes before they can hide it.
in_private_dev() {
    mkdir -p "$1"
    unshare -m --propagation private sh -c '
        dev=$1
        shift
        mount -t tmpfs tmpfs "$dev" || exit 99
        for n in null zero urandom; do : >"$dev/$n" && mount --bind "/dev/$n" "$dev/$n" || exit 99; done
        mount --bind "$dev" /dev || exit 99
        exec "$@"' sh "$@"
}

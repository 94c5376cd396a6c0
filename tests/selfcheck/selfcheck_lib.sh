# SPDX-License-Identifier: MIT
# Shared by the self-check scripts: run a command under mcusim and compare.
# Usage from a script: MCUSIM=path; . selfcheck_lib.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/selfcheck.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PASSED=0
FAILED=0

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

pass() { PASSED=$((PASSED + 1)); }
fail() {
    FAILED=$((FAILED + 1))
    printf 'FAIL %s\n' "$1"
    shift
    printf '  %s\n' "$@"
}

# expect NAME ACTUAL EXPECTED
expect() {
    if [ "$2" = "$3" ]; then pass; else fail "$1" "expected: $3" "actual:   $2"; fi
}

# expect_line NAME LINE: the transcript has exactly this line
expect_line() {
    if grep -qxF -- "$2" "$WORK/transcript"; then pass; else
        fail "$1" "no transcript line: $2" "transcript:" "$(grep -v '^open\|^fopen' "$WORK/transcript" | head -40)"
    fi
}

# expect_no_line NAME PATTERN: no transcript line matches the extended regex
expect_no_line() {
    if ! grep -qE -- "$2" "$WORK/transcript"; then pass; else
        fail "$1" "unexpected transcript line: $(grep -E -- "$2" "$WORK/transcript" | head -1)"
    fi
}

# expect_report NAME LINE: the report has exactly this line
expect_report() {
    if printf '%s\n' "$REPORT" | grep -qxF -- "$2"; then pass; else
        fail "$1" "no report line: $2" "report:" "$REPORT"
    fi
}

finish() {
    printf '%d passed, %d failed\n' "$PASSED" "$FAILED"
    [ "$FAILED" -eq 0 ]
}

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

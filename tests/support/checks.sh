# SPDX-License-Identifier: MIT
# shellcheck shell=bash # sourced
# shellcheck disable=SC2154 # $out is the sourcing script's
# The checks of the tests' shell scripts (bash), one set for all of them.
# A script may define its own fail NAME [DETAIL...] before it sources this
# (to count failures its own way); pass and fail count into $passed and
# $failed. FILE, in the checks that read one, is under $out (the folder of
# the results) when it is not absolute.
: "${passed:=0}" "${failed:=0}"

pass() { passed=$((passed + 1)); }
declare -F fail >/dev/null || fail() {
    failed=$((failed + 1))
    echo "FAIL: $1"
    shift
    [ $# -gt 0 ] && printf '  %s\n' "$@"
    return 0
}

# The path of FILE.
check_path() {
    case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$out/$1" ;;
    esac
}

# expect_value NAME ACTUAL WANT: two texts are the same.
expect_value() {
    if [ "$2" = "$3" ]; then pass; else fail "$1" "want: $3" "got:  $2"; fi
}

# expect_no_process NAME PATTERN: no process's command line matches
# (pgrep -f); a pgrep that cannot run is a failure, never a pass.
expect_no_process() {
    local status=0
    pgrep -f -- "$2" >/dev/null || status=$?
    case $status in
    0) fail "$1" "still running: $(pgrep -af -- "$2" | head -3)" ;;
    1) pass ;;
    *) fail "$1" "pgrep failed (status $status)" ;;
    esac
}

# expect NAME FILE TEXT: the file holds exactly TEXT (one line or more).
expect() {
    local got
    got=$(cat "$(check_path "$2")" 2>/dev/null) || { fail "$1" "no $2"; return; }
    if [ "$got" = "$3" ]; then pass; else fail "$1" "$2: got '$got', want '$3'"; fi
}

# expect_text_line NAME FILE LINE: the file has exactly this line.
expect_text_line() {
    local file
    file=$(check_path "$2")
    if grep -qxF -- "$3" "$file" 2>/dev/null; then pass; else
        fail "$1" "$2 has no line: $3" "$2:" "$(grep -v '^open\|^fopen' "$file" 2>/dev/null | head -40)"
    fi
}

# expect_line NAME FILE REGEX: some line of the file matches.
expect_line() {
    if grep -Eq -- "$3" "$(check_path "$2")" 2>/dev/null; then pass; else fail "$1" "$2 has no line matching '$3'"; fi
}

# expect_no_line NAME FILE REGEX: no line of the file matches.
expect_no_line() {
    local file
    file=$(check_path "$2")
    if grep -Eq -- "$3" "$file" 2>/dev/null; then
        fail "$1" "$2 has a line matching '$3': $(grep -E -- "$3" "$file" | head -1)"
    else
        pass
    fi
}

# finish: the count, and the status of the whole.
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# SPDX-License-Identifier: MIT
# Checks of the result files a virtual-device run brought back, shared by
# the scripts in tests/vm (bash). The script sets $out (the results folder)
# and defines fail NAME [DETAIL]; pass counts into $passed.
pass() { passed=$((passed + 1)); }
# expect NAME FILE TEXT: the file holds exactly TEXT (one line or more).
expect() {
    local got
    got=$(cat "$out/$2" 2>/dev/null) || { fail "$1" "no $2"; return; }
    if [ "$got" = "$3" ]; then pass; else fail "$1" "$2: got '$got', want '$3'"; fi
}
# expect_line NAME FILE REGEX: some line of the file matches.
expect_line() {
    if grep -Eq -- "$3" "$out/$2" 2>/dev/null; then pass; else fail "$1" "$2 has no line matching '$3'"; fi
}
# expect_no_line NAME FILE REGEX: no line of the file matches.
expect_no_line() {
    if grep -Eq -- "$3" "$out/$2" 2>/dev/null; then fail "$1" "$2 has a line matching '$3'"; else pass; fi
}

#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's block for the virtual device's shell, fed to `scripts/vm.sh
# shell` through a pipe: it runs whole (its first characters reach the
# shell), the shell's $RESULT comes back to the results folder, nothing
# prints the responder's command line, and the exit status is the shell's.
# VM_TOOL and VM_RESPONDER name the builds (CTest sets them).
set -u
cd "$(dirname "$0")/../.." || exit 2
work=build-vm/amd64/shell-input-test
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

awk '/^In that shell, try the tool by hand:/ { found = 1; next }
     found && /^```sh/ { on = 1; next }
     on && /^```/ { exit }
     on' README.md >"$work/block.sh"
grep -q '^build_info ' "$work/block.sh" || { echo "FAIL: no shell block in README.md"; exit 1; }

# A bound that only catches a hang: the block takes about 20 s.
status=0
cat "$work/block.sh" | VM_TIMEOUT=600 scripts/vm.sh shell "" "$work/results" >"$work/out" 2>"$work/err" ||
    status=$?
[ "$status" = 0 ] || fail "status $status, not 0"
if grep -q 'not found' "$work/out" "$work/err"; then
    fail "a command was not found: $(grep -h 'not found' "$work/out" "$work/err" | head -3)"
fi
grep -q '^50: -- 51 ' "$work/out" || fail "i2cdetect did not show the MCU at 0x51"
grep -q '^Flash complete, took [0-9]* seconds$' "$work/out" || fail "mcuflash did not finish"
# The block's own cat of $RESULT/report, and the file that came back.
grep -qx 'flash 0x51 holds image (4096 bytes)' "$work/out" || fail "the report was not shown"
[ "$(head -1 "$work/results/shell/report" 2>/dev/null)" = "flash 0x51 holds image (4096 bytes)" ] ||
    fail "results/shell/report: $(head -1 "$work/results/shell/report" 2>&1)"
[ -s "$work/results/shell/wire" ] || fail "no wire log in results/shell"
[ -e "$work/results/.vm/console.log" ] || fail "no results/.vm/console.log"
if grep -q 'MCUSIM_WIRE=' "$work/out" "$work/err"; then
    fail "the responder's command line was printed"
fi

# The shell's own status, from a here-document's last command.
status=0
VM_TIMEOUT=600 scripts/vm.sh shell "" "$work/results-status" <<'EOF' >"$work/out-status" 2>&1 || status=$?
echo "the first characters arrive"
exit 5
EOF
[ "$status" = 5 ] || fail "exit 5 in the shell ended vm.sh with $status"
grep -qx 'the first characters arrive' "$work/out-status" || fail "the here-document's first line did not run"

if [ "$failures" = 0 ]; then
    echo "passed: the README's shell block from a pipe, and the shell's status"
    exit 0
fi
echo "--- output of the block"
cat "$work/out" "$work/err"
exit 1

#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of what only the virtual device has: the kernel's own timeout,
# no responder, no bus, a kernel driver at an MCU's address, the cost of a
# forwarded transfer (tests/vm/selfcheck/scenarios, in one boot), and a scenario
# that hangs (a second boot). The scenarios that the simulated board can also
# play are held to it by tests/vm. Ends with "N passed, M failed" and status 1
# on any failure.
#   tests/vm/selfcheck/selfcheck_test.sh [--arch amd64|armhf]
set -u
cd "$(dirname "$0")/../../.." || exit 2
arch_args=()
arch=amd64
if [ "${1:-}" = --arch ]; then
    arch=$2
    arch_args=(--arch "$2")
fi
out=build-vm/$arch/selfcheck
passed=0
failed=0

fail() {
    failed=$((failed + 1))
    echo "FAIL: $1"
    [ -n "${2:-}" ] && printf '  %s\n' "$2"
}
. tests/support/checks.sh

# --- one boot for every scenario --------------------------------------------------
rm -rf "$out"
scripts/vm.sh "${arch_args[@]}" run tests/vm/selfcheck/scenarios "$out"
status=$?
if [ $status -ne 0 ]; then fail "vm.sh run: status" "$status"; else pass; fi
for dir in tests/vm/selfcheck/scenarios/*/; do
    name=$(basename "$dir")
    if [ -e "$out/$name/run-status" ] && [ "$(cat "$out/$name/run-status")" != timeout ]; then pass; else
        fail "$name: ran to its end"
    fi
    # The responder was stopped by SIGTERM and wrote its report.
    [ "$name" = no_responder ] || expect_line "$name: responder finished" "$name/report" '^flash 0x51 '
done

# A late answer: the kernel's own timeout.
expect "late: message" late/late.err "Error: Sending messages failed: Connection timed out"
# The kernel waited out its timeout (i2c-core's default, a second) before
# it gave up; the upper bound only catches a wait that never ends, and holds
# on a loaded 2-core machine.
ms=$(cat "$out/late/late.ms" 2>/dev/null || echo 0)
if [ "$ms" -ge 950 ] && [ "$ms" -lt 60000 ]; then pass; else fail "late: the adapter's timeout waited out" "${ms} ms"; fi
expect "late: the next transfer is served" late/next 0x03
expect "late: the wire" late/wire "i2c w1@0x50 01 r1@0x50 = late
i2c w1@0x50 01 r1@0x50 03 = ok"

# No responder, or one that leaves mid-transfer.
expect "no responder: message" no_responder/rdwr.err "Error: Sending messages failed: No such device or address"
expect "responder gone: message" no_responder/gone.err "Error: Sending messages failed: No such device or address"

# No bus.
expect "no bus: device node" no_bus/unloaded missing
expect "no bus: message" no_bus/detect.err "Error: Could not open file \`/dev/i2c-0' or \`/dev/i2c/0': No such file or directory"
expect "no bus: status" no_bus/detect.status 1
expect "no bus: back" no_bus/loaded present

# A kernel driver at 0x50.
expect "busy: at24 bound" busy/driver at24
expect "busy: message" busy/busy.err "Error: Could not set address to 0x50: Device or resource busy"
expect "busy: status" busy/busy.status 1
expect "busy: forced" busy/forced 0x03
expect "busy: other address" busy/other 0x01
expect_line "busy: at24 reads through the adapter" busy/wire '^i2c w1@0x50 00 r16@0x50 00 03( 00){14} = ok$'

cost() { cat "$out/transfer_cost/$1" 2>/dev/null || echo '?'; }
echo "transfer cost, us per SMBus read by i2cdump: $(cost us_no_responder) with no responder," \
    "$(cost us_unlogged) answered, $(cost us_logged) answered and logged"

# --- a scenario that hangs -------------------------------------------------------------
# In one guest: the scenario after the hang must run in the same boot.
hang=build-vm/$arch/selfcheck-hang
rm -rf "$hang"
mkdir -p "$hang/scenarios/a_hang" "$hang/scenarios/b_after"
printf 'responder_start\nsleep 1000\n' >"$hang/scenarios/a_hang/run.sh"
# shellcheck disable=SC2016 # expanded in the guest
printf 'echo ran >"$RESULT/ran"\n' >"$hang/scenarios/b_after/run.sh"
VM_SCENARIO_TIMEOUT=3 scripts/vm.sh "${arch_args[@]}" run "$hang/scenarios" "$hang/results"
status=$?
out=$hang/results
if [ $status -eq 1 ]; then pass; else fail "hang: vm.sh status" "$status, want 1"; fi
expect "hang: stopped" a_hang/run-status timeout
expect "hang: responder finished" a_hang/report "flash 0x51 untouched
flash 0x50 untouched"
expect "hang: next scenario ran" b_after/ran ran

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

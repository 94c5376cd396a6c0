#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the virtual device: the scenarios of vm/scenarios/selfcheck
# (Debian's i2c-tools and the real tool against the temporary register
# device, through the kernel's I2C stack) in one boot, then a second boot
# whose first scenario hangs. Compares what came back; ends with
# "N passed, M failed" and status 1 on any failure.
#   vm/selfcheck.sh [--arch amd64|armhf]
set -u
cd "$(dirname "$0")/.." || exit 2
arch_args=()
arch=amd64
if [ "${1:-}" = --arch ]; then
    arch=$2
    arch_args=(--arch "$2")
fi
out=build-vm/$arch/selfcheck
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $1"
    [ -n "${2:-}" ] && printf '  %s\n' "$2"
}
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
expect_no_line() {
    if grep -Eq -- "$3" "$out/$2" 2>/dev/null; then fail "$1" "$2 has a line matching '$3'"; else pass; fi
}

# --- one boot for every scenario --------------------------------------------------
rm -rf "$out"
scripts/vm.sh "${arch_args[@]}" run vm/scenarios/selfcheck "$out"
status=$?
if [ $status -ne 0 ]; then fail "vm.sh run: status" "$status"; else pass; fi
for dir in vm/scenarios/selfcheck/*/; do
    name=$(basename "$dir")
    if [ -e "$out/$name/run-status" ] && [ "$(cat "$out/$name/run-status")" != timeout ]; then pass; else
        fail "$name: ran to its end"
    fi
    # The responder was stopped by SIGTERM and wrote its report.
    [ "$name" = no_responder ] || expect_line "$name: responder finished" "$name/transfers" '^finish after'
done

# i2cdetect: quick writes, read-byte probes in 0x30-0x37 and 0x50-0x5f.
expect "detect: addresses" detect/detect.found "50 51"
expect_line "detect: quick write probe" detect/transfers '^[0-9]+ w0@0x08 = ENXIO$'
expect_line "detect: read byte probe" detect/transfers '^[0-9]+ r1@0x30 = ENXIO$'
expect_line "detect: 0x50 answers a read byte" detect/transfers '^[0-9]+ r1@0x50 -> 00 = ok$'
expect_no_line "detect: no probe outside 0x08-0x77" detect/transfers '@0x0[0-7] |@0x7[89a-f] '

# SMBus emulation on the wire.
expect "smbus: byte data" smbus_round_trip/byte_data 0x5a
expect "smbus: word data" smbus_round_trip/word_data 0x1234
expect "smbus: wire" smbus_round_trip/transfers "1 w2@0x51 20 5a = ok
2 w1@0x51 20 r1@0x51 -> 5a = ok
3 w3@0x50 30 34 12 = ok
4 w1@0x50 30 r2@0x50 -> 34 12 = ok
5 r1@0x51 -> 00 = ok
finish after 5 transfers"

# I2C_RDWR: combined messages in one transfer; an absent address fails it.
expect "i2ctransfer: combined" i2ctransfer/combined "0x22 0x33
0x00"
expect_line "i2ctransfer: one batch" i2ctransfer/transfers '^2 w1@0x50 01 r2@0x50 w1@0x51 00 r1@0x51 -> 22 33 00 = ok$'
expect "i2ctransfer: absent address" i2ctransfer/absent.err "Error: Sending messages failed: No such device or address"
expect "i2ctransfer: absent status" i2ctransfer/absent.status 1
expect "i2ctransfer: messages before the refusal ran" i2ctransfer/after_absent 0x99

# The responder's errno through each i2c-dev path.
expect "errors: I2C_RDWR" errors/rdwr.err "Error: Sending messages failed: Remote I/O error"
expect "errors: SMBus ioctl status" errors/smbus.status 2
expect "errors: SMBus ioctl message" errors/smbus.err "Error: Read failed"
expect "errors: EIO" errors/eio.err "Error: Sending messages failed: Input/output error"
expect "errors: read()" errors/read.err "dd: /dev/i2c-0: No such device or address"
expect_line "errors: write()" errors/write.err "No such device or address"
expect_line "errors: read() reaches address 0" errors/transfers '^4 r1@0x00 = ENXIO$'
expect_line "errors: write() reaches address 0" errors/transfers '^5 w1@0x00 78 = ENXIO$'

# A late answer: the kernel's own timeout.
expect "late: message" late/late.err "Error: Sending messages failed: Connection timed out"
ms=$(cat "$out/late/late.ms" 2>/dev/null || echo 0)
if [ "$ms" -ge 950 ] && [ "$ms" -lt 3000 ]; then pass; else fail "late: about the adapter's 1 s" "${ms} ms"; fi
expect "late: the next transfer is served" late/next 0x77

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
expect "busy: forced" busy/forced 0x00
expect "busy: other address" busy/other 0x00
expect_line "busy: at24 reads through the adapter" busy/transfers 'w1@0x50 00 r16@0x50 -> 00( 00){15} = ok$'

# The real tool in the guest.
expect "tool test mode: status" tool_test_mode/status 0
expect_line "tool test mode: log record" tool_test_mode/syslog ' daemon\.notice mcuflash: ZRT MCU flashing: 100% complete$'
expect_line "tool test mode: ubus" tool_test_mode/commands '^ubus \[send\] \[zrt\] \[\{ "mcu_flash": 100\}\]$'
expect_line "tool test mode: LED" tool_test_mode/commands '^signal-led\.sh \[-mcu\] \[100\]$'
expect_no_line "tool test mode: no line driven" tool_test_mode/commands '^gpio '
expect "tool test mode: lines" tool_test_mode/lines "lines mcu-download=- mcu-watchdog=- mcu-reset=-"
expect "tool test mode: no transfer" tool_test_mode/transfers "finish after 0 transfers"
# SigIgn and SigBlk are hex masks, bit N-1 for signal N: SIGHUP 0x1, SIGPIPE 0x1000.
hup_pipe=""
while read -r name ignored blocked; do
    for mask in "${ignored#SigIgn=}" "${blocked#SigBlk=}"; do
        (( 0x$mask & 0x1001 )) && hup_pipe="$hup_pipe $name $ignored $blocked;"
    done
done <"$out/tool_test_mode/signals"
if [ -s "$out/tool_test_mode/signals" ] && [ -z "$hup_pipe" ]; then pass; else
    fail "tool test mode: SIGHUP and SIGPIPE neither ignored nor blocked" "$hup_pipe"
fi
expect "tool nak: status" tool_nak/status 1
expect_line "tool nak: write() errno" tool_nak/err '^i2c write failed: Remote I/O error$'
expect_line "tool nak: refused write" tool_nak/transfers '^2 w2@0x51 00 55 = EREMOTEIO$'
expect "tool nak: lines released" tool_nak/lines "lines mcu-download=c mcu-watchdog=c mcu-reset=c"

cost() { cat "$out/transfer_cost/$1" 2>/dev/null || echo '?'; }
echo "transfer cost, us per SMBus read by i2cdump: $(cost us_no_responder) with no responder," \
    "$(cost us_unlogged) answered, $(cost us_logged) answered and logged"

# --- a scenario that hangs -------------------------------------------------------------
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
expect_line "hang: responder finished" a_hang/transfers '^finish after 0 transfers$'
expect "hang: next scenario ran" b_after/ran ran

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

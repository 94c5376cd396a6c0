#!/bin/sh
# SPDX-License-Identifier: MIT
# Flashes a generated image onto a simulated qe board and a simulated xo
# board, and shows what each MCU ended up with.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
# The pictures of the two flashes stay (the README's come from scripts/readme_pictures.sh).
pictures=build/demo
mkdir -p "$pictures"

# A register-page image of 3 pages and a framed image of 3 blocks, header included.
head -c 150 /dev/urandom >"$demo/qe.bin"
{ printf '\001\002\000\040\305'; head -c 145 /dev/urandom; } >"$demo/xo.bin"

for board in qe xo; do
    echo "=== board: $board ==="
    # The xo MCU answers version 3 before the flash and 4, the new
    # firmware's, after it.
    versions=""
    [ "$board" = qe ] || versions="--mcu-version 3,4"
    status=0
    # shellcheck disable=SC2086 # the option and its value, or nothing
    build/sim/mcusim --board "board: $board
" $versions --transcript "$demo/$board.transcript" --timeline "$pictures/timeline-$board.svg" \
        -- build/mcuflash "$demo/$board.bin" || status=$?
    echo "mcuflash exit status: $status"
    echo "timeline: $pictures/timeline-$board.svg"
    echo "bus transfers: $(grep -c -E '^(write|smbus-)' "$demo/$board.transcript")"
done
echo "xo: nothing is read back after a frame, so frames the MCU takes but refuses (another upgrade key) still" \
    "end with 0 (a NAKed one ends with 1); the Post-flash version, 4 after 3, shows the new firmware."

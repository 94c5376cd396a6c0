#!/bin/sh
# SPDX-License-Identifier: MIT
# Draws the README's pictures from the project: the timelines of a full qe
# flash with one page resent, of a good xo flash and of one whose 400th
# data frame is NAKed (doc/timeline-*.svg: the simulated board on its
# virtual clock with fixed images, so the same every time), then
# PulseView's view of a qe flash (scripts/pulseview_picture.sh, which runs
# PulseView under Xvfb). Run after scripts/setup.sh.
#   scripts/readme_pictures.sh [--no-pulseview]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
pulseview=yes
case ${1:-} in
--no-pulseview) pulseview=no ;;
"") ;;
*) echo "usage: $0 [--no-pulseview]" >&2; exit 2 ;;
esac

scripts/install_missing.sh pictures
for f in build/sim/mcusim build/mcuflash; do
    [ -x "$f" ] || { echo "$0: no $f: build first (scripts/setup.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
# Full images of fixed bytes; the xo one starts with a valid header.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 151 + 17) % 256 for i in range(8192)))' >qe-firmware.bin
python3 -c 'import sys; sys.stdout.buffer.write(bytes([1, 2, 0, 0x20, 0xC5]) +
    bytes((i * 151 + 17) % 256 for i in range(32755)))' >xo-firmware.bin

# picture NAME VERDICT BOARD IMAGE [MCUSIM OPTIONS...]: draws doc/NAME.svg
# and checks that it shows the verdict the README speaks of.
picture() {
    name=$1 verdict=$2 board=$3 image=$4
    shift 4
    svg=$root/doc/$name.svg
    "$root/build/sim/mcusim" --board "board: $board" "$@" --timeline "$svg" -- "$root/build/mcuflash" "$image" \
        >/dev/null 2>&1 || :
    grep -q "data-verdict=\"$verdict\"" "$svg" || { echo "$0: $svg does not show a flash that $verdict" >&2; exit 1; }
    rsvg-convert -o "$name.png" "$svg"
    echo "$svg"
}
picture timeline-qe holds qe qe-firmware.bin --bad-checksum 88:1
picture timeline-xo holds xo xo-firmware.bin --mcu-version 3,4
picture timeline-xo-failed lacks xo xo-firmware.bin --fail data:400

[ "$pulseview" = no ] || "$root/scripts/pulseview_picture.sh"

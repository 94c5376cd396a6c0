#!/bin/sh
# SPDX-License-Identifier: MIT
# Draws doc/pulseview-qe.png from the project: the simulated board's logic
# trace of a full qe flash, opened in PulseView under Xvfb with the session
# that mcusim writes beside it (the i2c decoder with the project's mcuflash
# decoder stacked on it, the view on the first page's checksum read-back
# and commit). Only the window is kept; Xvfb's pointer sits mid-screen,
# outside it. Run after scripts/setup.sh.
#   scripts/pulseview_picture.sh [OUT.png]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-doc/pulseview-qe.png}
case $out in /*) ;; *) out=$root/$out ;; esac
WINDOW=1200x500
SCREEN=2800x1600x24
WAIT_S=120 # only catches a PulseView that never finishes decoding

scripts/install_missing.sh pulseview-picture
for f in build/sim/mcusim build/mcuflash; do
    [ -x "$f" ] || { echo "$0: no $f: build first (scripts/setup.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
# The same picture every time: a full image of fixed bytes.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 151 + 17) % 256 for i in range(8192)))' >image.bin
"$root/build/sim/mcusim" --board 'board: qe' --vcd qe-flash.vcd -- "$root/build/mcuflash" image.bin >/dev/null 2>&1
samples=$(sigrok-cli -I vcd -i qe-flash.vcd --show | sed -n 's/^Logic sample count: //p')

# 0700: Qt takes no other runtime folder, and would make its own in TMPDIR.
mkdir -m 700 home
# The inner script's variables are its own: they expand in the Xvfb session.
# shellcheck disable=SC2016
HOME=$work/home XDG_CONFIG_HOME=$work/home XDG_RUNTIME_DIR=$work/home SIGROKDECODE_DIR=$root/sigrok \
    WINDOW=$WINDOW WAIT_S=$WAIT_S DONE="srd: Done, handled all samples (abs cur $samples / abs end $samples)" \
    xvfb-run -a -s "-screen 0 $SCREEN" sh -c '
    pulseview -geometry "$WINDOW+0+0" -l 5 -I vcd -i qe-flash.vcd -s qe-flash.pvs >pulseview.log 2>&1 &
    pv=$!
    waited=0
    until grep -qF "$DONE" pulseview.log; do
        if [ "$waited" -ge "$WAIT_S" ] || ! kill -0 "$pv" 2>/dev/null; then
            echo "pulseview did not decode the trace:" >&2
            tail -5 pulseview.log >&2
            kill "$pv" 2>/dev/null
            exit 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    sleep 2 # the last repaint
    import -window root -crop "$WINDOW+0+0" +repage window.png
    kill "$pv"
    wait "$pv" || :'
convert window.png -strip "$out"
echo "$out"

#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the simulated bus with Debian's i2c-tools as independent
# clients: what they see of the two MCUs, and that what they write lands.
# Usage: i2c_tools.sh MCUSIM "UPGRADE KEY BYTES" MCUSIM_TABLES
# The registers are the MCU models' (QE_REG_CHECKSUM...), from MCUSIM_TABLES,
# and in the environment of the commands the tools run in.
# shellcheck disable=SC2034 # board.sh runs it
MCUSIM=$1
KEY=${2//,/}
set -a
eval "$("$3" sh)"
set +a
PATH=$PATH:/usr/sbin
# The test command installs them: without them this check would prove nothing.
if ! command -v i2cdetect >/dev/null || ! command -v i2ctransfer >/dev/null; then
    echo "FAIL i2c-tools are not installed (Debian package i2c-tools)"
    exit 1
fi
. "$(dirname "$0")/board.sh"

# Addresses that answer in i2cdetect's grid.
detected() {
    printf '%s\n' "$OUT" | sed -n 's/^[0-7]0://p' | tr -s ' ' '\n' | grep -E '^[0-9a-f]{2}$' | tr '\n' ' '
}

# The tools drive no control lines: the board starts with mcu-download held
# and the MCUs in their boot loader, except where the lines' rules are checked.

# --- What the tools see --------------------------------------------------------
# name | mcusim options | commands (sh) | standard output, lines joined | exit status
while IFS='|' read -r name opts cmd out rc; do
    [ -z "$name" ] && continue
    name=$(echo $name)
    # shellcheck disable=SC2086 # options are words
    sim --in-boot-loader $opts -- sh -c "$cmd"
    expect_value "$name: output" "$(printf '%s' "$OUT" | tr '\n' ' ' | sed 's/ $//')" "$(echo $out)"
    expect_value "$name: status" "$RC" "$(echo $rc)"
done <<'TABLE'
version default       |                           | i2cget -y 0 0x50 0x01 | 0x03 | 0
version sequence      | --mcu-version 255,7       | for i in 1 2 3; do i2cget -y 0 0x50 0x01; done | 0xff 0x07 0x07 | 0
version, combined     | --mcu-version 7           | i2ctransfer -y 0 w1@0x50 0x01 r1@0x50 | 0x07 | 0
boot version default  |                           | i2cget -y 0 0x51 0x51 | 0x01 | 0
boot version set      | --boot-version 9          | i2cget -y 0 0x51 0x51 | 0x09 | 0
window by i2cset      |                           | i2cset -y 0 0x51 0x00 0x10 && i2cget -y 0 0x51 $QE_REG_CHECKSUM | 0x10 | 0
window by i2ctransfer |                           | i2ctransfer -y 0 w2@0x51 0x05 0x10 && i2cget -y 0 0x51 $QE_REG_CHECKSUM | 0x10 | 0
window sum 0xff       |                           | i2cset -y 0 0x51 0x00 0xf0 && i2ctransfer -y 0 w3@0x51 0x01 0x0e 0x01 && i2cget -y 0 0x51 $QE_REG_CHECKSUM | 0x00 | 0
read fault once       | --fail read/0x01:1:EIO    | i2cget -y 0 0x50 0x01; i2cget -y 0 0x50 0x01 | 0x03 | 0
absent MCU            | --absent 0x51             | i2cget -y 0 0x51 0x51 | | 2
address refused       | --fail addr/0x51:1:EBUSY  | i2cget -y 0 0x51 0x51 | | 1
TABLE

sim --in-boot-loader -- i2cdetect -y 0
expect_value "i2cdetect: both MCUs on a bench bus" "$(detected)" "50 51 "
expect_value "i2cdetect: status" "$RC" 0
# A board carries the MCU of its family only, as a real one does.
sim --in-boot-loader --board 'board: qe' -- i2cdetect -y 0
expect_value "i2cdetect: qe board" "$(detected)" "51 "
sim --in-boot-loader --board 'id=4
board: vantor' -- i2cdetect -y 0
expect_value "i2cdetect: vantor board" "$(detected)" "50 "
sim --in-boot-loader --board 'board: xo' -- i2cget -y 0 0x51 0x51
expect_value "xo board: no answer at 0x51" "$RC" 2
sim --in-boot-loader --absent 0x50 -- i2cdetect -y 0
expect_value "i2cdetect: absent 0x50" "$(detected)" "51 "
sim --in-boot-loader --no-bus -- i2cdetect -y 0
expect_value "no bus: message" "$ERR" "Error: Could not open file \`/dev/i2c-0' or \`/dev/i2c/0': No such file or directory"
expect_value "no bus: status" "$RC" 1
expect_transcript "no bus: open" "open /dev/i2c-0 = -1 ENOENT"

# --- Transcript of the tools' transfers ------------------------------------------
sim --in-boot-loader -- sh -c 'i2cset -y 0 0x51 0x00 0x10; i2ctransfer -y 0 w2@0x51 0x05 0x10'
expect_transcript "i2cset transfer" "smbus-write 0x51 0x00 0x10 = 0"
expect_transcript "i2ctransfer transfer" "rdwr w2@0x51 05 10 = 1"
sim --in-boot-loader --absent 0x51 -- i2cget -y 0 0x51 0x51
expect_transcript "absent MCU: no acknowledge" "smbus-read 0x51 0x51 = -1 ENXIO"
sim --in-boot-loader --fail read/0x01:1:EIO -- i2cget -y 0 0x50 0x01
expect_transcript "read fault" "smbus-read 0x50 0x01 = -1 EIO"
sim --in-boot-loader --mcu-version 7 -- i2ctransfer -y 0 w1@0x50 0x01 r1@0x50
expect_transcript "combined transfer" "rdwr w1@0x50 01 r1@0x50 07 = 2"
expect_no_transcript "combined transfer is no frame" "^mcu 0x50"

# --- Flashing with the tools -----------------------------------------------------
printf '\020' >"$WORK/one.bin"
qe_page0() { # CHECKSUM: window byte 0 = 0x10, then page 0 with that checksum, start, stop
    echo "i2cset -y 0 0x51 0x00 0x10 && i2cset -y 0 0x51 $QE_REG_PAGE_NO 0x00 && i2cset -y 0 0x51 $QE_REG_CHECKSUM $1 &&
          i2cset -y 0 0x51 $QE_REG_START $QE_START_COMMIT && i2cset -y 0 0x51 $QE_REG_START $QE_START_STOP"
}
sim --in-boot-loader --image "$WORK/one.bin" -- sh -c "$(qe_page0 0x10)"
expect_transcript "qe commit" "mcu 0x51 commit page 0"
expect_transcript "qe stop" "mcu 0x51 stop"
# Every page is there, but nothing reset the MCU into its application.
expect_report "qe flash written, MCU in its boot loader" "flash 0x51 lacks image: the MCU is left in its boot loader"
expect_report "qe leaves 0x50" "flash 0x50 untouched"
sim --in-boot-loader --image "$WORK/one.bin" -- sh -c "$(qe_page0 0x11)"
expect_transcript "qe wrong checksum" "mcu 0x51 refuse page 0: checksum 0x11, window sums to 0x10"
expect_report "qe wrong checksum: report" "flash 0x51 lacks image: page 0 not written"
# Commit registers out of order: window byte 0 is 0x10 in each case.
# name | registers written after the window byte (QE_REG_NAME value ...) | refusal event
while IFS='|' read -r name writes reason; do
    [ -z "$name" ] && continue
    name=$(echo $name)
    cmd="i2cset -y 0 0x51 0x00 0x10"
    set -- $writes
    while [ $# -gt 0 ]; do cmd="$cmd && i2cset -y 0 0x51 \$QE_REG_$1 $2"; shift 2; done
    sim --in-boot-loader -- sh -c "$cmd"
    expect_transcript "$name" "mcu 0x51 $(echo $reason)"
    expect_report "$name: flash" "flash 0x51 untouched"
done <<'TABLE'
start alone            | START 0x01                                | refuse page 0: no page number since the last commit
checksum, start        | CHECKSUM 0x10 START 0x01                  | refuse page 0: no page number since the last commit
page, start            | PAGE_NO 0x00 START 0x01                   | refuse page 0: no checksum after the page number
checksum, page, start  | CHECKSUM 0x10 PAGE_NO 0x00 START 0x01     | refuse page 0: no checksum after the page number
page out of range      | PAGE_NO 0x80 CHECKSUM 0x10 START 0x01     | refuse page 128: page number out of range
TABLE
sim --in-boot-loader -- sh -c 'i2cset -y 0 0x51 0x00 0x10 && i2cset -y 0 0x51 $QE_REG_PAGE_NO 0x00 &&
    i2cset -y 0 0x51 $QE_REG_CHECKSUM 0x10 && i2cset -y 0 0x51 $QE_REG_START $QE_START_COMMIT &&
    i2cset -y 0 0x51 $QE_REG_START $QE_START_COMMIT'
expect_transcript "second start needs a new page number" "mcu 0x51 refuse page 0: no page number since the last commit"

# i2ctransfer arguments for frames to 0x50.
trigger() { echo "w6@0x50 0x12 0x01 $KEY"; }
finish_frame() { echo "w6@0x50 0x12 0x04 $KEY"; }
data_frame() { # BLOCK CHECKSUM_ADJUST BYTES...: a data frame; the adjustment spoils the checksum
    local block=$1 adjust=$2 sum=0 b
    shift 2
    for b in "$@"; do sum=$((sum + b)); done
    sum=$((sum % 256))
    [ "$sum" -eq 255 ] && sum=0
    printf 'w%d@0x50 0x12 0x02 0x%02x %d 0x%02x 0x%02x %s' $(($# + 6)) $(((sum + adjust) % 256)) $# \
        $((block >> 8)) $((block & 255)) "$*"
}
block1=$(seq 1 56 | tr '\n' ' ')
seq 1 57 | awk '{ printf "%c", $1 }' >"$WORK/two_blocks.bin"

sim --in-boot-loader --image "$WORK/two_blocks.bin" -- sh -c "i2ctransfer -y 0 $(trigger) &&
    i2ctransfer -y 0 $(data_frame 1 0 $block1) && i2ctransfer -y 0 $(data_frame 2 0 57) &&
    i2ctransfer -y 0 $(finish_frame)"
expect_transcript "xo trigger" "mcu 0x50 trigger"
expect_transcript "xo block 1" "mcu 0x50 block 1 56"
expect_transcript "xo block 2" "mcu 0x50 block 2 1"
expect_transcript "xo finish" "mcu 0x50 finish"
expect_report "xo flash written, MCU in its boot loader" "flash 0x50 lacks image: the MCU is left in its boot loader"
expect_report "xo: mcu-download held from the start" "lines mcu-download=w mcu-watchdog=- mcu-reset=-"

sim --in-boot-loader --image "$WORK/two_blocks.bin" -- sh -c "i2ctransfer -y 0 $(trigger) &&
    i2ctransfer -y 0 $(data_frame 1 0 $block1) && i2ctransfer -y 0 $(data_frame 2 1 57) &&
    i2ctransfer -y 0 $(data_frame 2 0 57) && i2ctransfer -y 0 $(finish_frame)"
expect_transcript "xo bad block checksum" "mcu 0x50 refuse: block checksum 0x3a, data sums to 0x39"
expect_report "xo refused frame breaks the update" "flash 0x50 lacks image: update broken by a refused frame"

sim --in-boot-loader --image "$WORK/two_blocks.bin" -- sh -c "i2ctransfer -y 0 $(trigger) && i2ctransfer -y 0 $(data_frame 2 0 57)"
expect_transcript "xo block order" "mcu 0x50 refuse: block 2, expected 1"
expect_report "xo missing block" "flash 0x50 lacks image: block 1 not written"

sim --in-boot-loader -- i2ctransfer -y 0 w6@0x50 0x12 0x01 0x00 0x00 0x00 0x00
expect_transcript "xo wrong key" "mcu 0x50 refuse: trigger with a wrong key"
expect_report "xo wrong key leaves flash" "flash 0x50 untouched: 1 frames refused for another upgrade key"

# --- The MCUs follow the control lines -------------------------------------------
# Without a reset pulse under mcu-download the qe boot loader never runs,
# and its application does not answer.
sim -- i2cdetect -y 0
expect_value "lines: only the xo application answers on a bench bus" "$(detected)" "50 "
sim --board 'board: qe' -- i2cget -y 0 0x51 0x51
expect_value "lines: qe application, no answer" "$RC" 2
expect_transcript "lines: qe application, no acknowledge" "smbus-read 0x51 0x51 = -1 ENXIO"
sim --image "$WORK/two_blocks.bin" -- sh -c "i2ctransfer -y 0 $(trigger) && i2ctransfer -y 0 $(data_frame 1 0 $block1)"
expect_transcript "lines: xo trigger needs mcu-download" "mcu 0x50 refuse: trigger while mcu-download is released"
expect_transcript "lines: xo no update without the trigger" "mcu 0x50 refuse: data frame outside update mode"
expect_report "lines: xo flash untouched" "flash 0x50 untouched"

finish

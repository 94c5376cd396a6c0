#!/bin/bash
# SPDX-License-Identifier: MIT
# Self-check of the kept board (--state) on a full file system: a new board
# that does not fit says why, and a sparse board whose blocks cannot all be
# had is refused before the program runs, never ended mid-flash by SIGBUS.
# As root, in a mount namespace of its own with a 64 KiB tmpfs, so that the
# mount goes with the namespace whatever happens; skipped elsewhere.
# Usage: full_disk.sh MCUSIM MCUFLASH
MCUSIM_BIN=$(realpath "$1")
MCUFLASH=$(realpath "$2")
skip() {
    echo "$(basename "$0"): Skipped"
    echo "$1"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "not root: a full file system of its own needs a mount namespace and a tmpfs"
command -v unshare >/dev/null || skip "no unshare(1) (util-linux)"
unshare -m true 2>/dev/null || skip "unshare -m is not allowed here"
. "$(dirname "$0")/board.sh"

HANG_LIMIT=60 # only a hang takes this long
MCUSIM="timeout -k 2 $HANG_LIMIT $MCUSIM_BIN"
head -c 8192 /dev/zero >"$WORK/zero.bin"
head -c 4096 /dev/urandom >"$WORK/image.bin"
# A board whose qe flash is all zero bytes: whole blocks of zeros, which a
# sparse copy leaves out.
$MCUSIM --board 'board: qe' --state "$WORK/zero.state" -- "$MCUFLASH" "$WORK/zero.bin" >/dev/null 2>&1
expect_value "the zero board made" "$?" 0

# Runs in the namespace, from $WORK, with the tmpfs at small/; what it
# found goes to files beside it, outside the tmpfs.
cat >"$WORK/full.sh" <<'SCRIPT'
set -u
MCUSIM=$1 MCUFLASH=$2
mount -t tmpfs -o size=64k,mode=755 tmpfs small || exit 99
# A new board with 16 KiB left: the first part of it is written, the rest refused.
head -c 49152 /dev/zero >small/fill
$MCUSIM --board 'board: qe' --state small/new.state -- sh -c ': >ran.new' >/dev/null 2>new.err
echo $? >new.rc
ls -A small >new.left
rm small/fill
# The board copied sparse, then the disk filled up.
cp --sparse=always zero.state small/zero.state
du -k small/zero.state | cut -f1 >sparse.kib
head -c 1M /dev/zero >small/fill 2>/dev/null
$MCUSIM --board 'board: qe' --state small/zero.state --report sparse.report -- sh -c ': >ran.sparse; exec "$0" "$1"' \
    "$MCUFLASH" image.bin >/dev/null 2>sparse.err
echo $? >sparse.rc
cmp small/zero.state zero.state >sparse.cmp 2>&1
echo $? >>sparse.cmp
SCRIPT
mkdir "$WORK/small"
(cd "$WORK" && unshare -m --propagation private bash full.sh "$MCUSIM" "$MCUFLASH")
expect_value "the namespace's script ran" "$?" 0
if grep -qs " $WORK/small " /proc/mounts; then fail "the tmpfs is left mounted"; else pass; fi

expect_value "new board, disk full: status" "$(cat "$WORK/new.rc")" 2
expect_value "new board, disk full: message" "$(head -1 "$WORK/new.err")" \
    "mcusim: --state: cannot create small/new.state: No space left on device"
expect_value "new board, disk full: nothing left" "$(cat "$WORK/new.left")" "fill"
if [ -e "$WORK/ran.new" ]; then fail "new board, disk full: the program ran"; else pass; fi

size=$(stat -c %s "$WORK/zero.state")
if [ "$(cat "$WORK/sparse.kib")" -lt $((size / 1024)) ]; then pass; else fail "the copy is not sparse"; fi
expect_value "sparse board, disk full: status" "$(cat "$WORK/sparse.rc")" 2
expect_value "sparse board, disk full: message" "$(head -1 "$WORK/sparse.err")" \
    "mcusim: --state: cannot reserve the $size bytes of the board in small/zero.state: No space left on device"
if [ -e "$WORK/ran.sparse" ]; then fail "sparse board, disk full: the program ran" "$(cat "$WORK/sparse.report")"; else pass; fi
expect_value "sparse board, disk full: the board as it was" "$(cat "$WORK/sparse.cmp")" 0

finish

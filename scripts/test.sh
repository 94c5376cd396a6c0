#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test, the independent stages at once
# (scripts/stages.sh): the plain build's tests (ctest --preset full: the
# virtual device's, the fuzz targets and the packaging checks included), the
# scenarios and unit tests with the tool built under ASan and UBSan
# (--preset asan), the scenarios against armhf, arm64 and mipsel builds under
# qemu-user with the armhf virtual device, and the musl and uClibc-ng builds
# under qemu-user and on the virtual device (scripts/cross.sh), and the Debian
# packages with lintian and the autopkgtest (scripts/package.sh). Logs in
# build-test-logs/; a failed stage's log is printed, and the status is 1.
# It leaves the machine as it found it, but for the packages it installs:
# what the run left (a temporary file, a process, a mount, a loop device;
# scripts/leftovers.sh) is named at its end, removed, and fails it.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/stages.sh
. scripts/leftovers.sh
leftovers_begin
# A run cut short cleans up too.
trap 'leftovers_end >&2 || true' EXIT
trap 'exit 1' INT TERM HUP

# One install step before any stage: everything every stage needs, in one
# apt-get install. The stages then only check (MCUFLASH_INSTALLED), so no
# two apt or dpkg calls of theirs ever run at once.
scripts/install_missing.sh test
export MCUFLASH_INSTALLED=1
MCUFLASH_APT_ANSWERS=$(pwd)/build-test-logs/apt-answers
rm -rf "$MCUFLASH_APT_ANSWERS"
mkdir -p "$MCUFLASH_APT_ANSWERS"
export MCUFLASH_APT_ANSWERS

jobs=$(job_count)
# A test preset's run, and why each test it skipped did.
tests_run() { # PRESET TREE
    local status=0
    ctest --preset "$1" -j "$jobs" || status=$?
    skips_said "$2"
    return "$status"
}
# With room for every stage at once they all start at once; on a small
# machine (two stages at a time) the stages that boot guests go first, and
# the packages (builds only, no guest) fill the cores last.
stages_begin build-test-logs
stage cross scripts/cross.sh
stage build scripts/setup.sh asan
[ "$stage_slots" -le 2 ] || stage package scripts/package.sh
if stage_wait build; then
    stage tests tests_run full build
    stage asan-tests tests_run asan build-asan
fi
[ "$stage_slots" -gt 2 ] || stage package scripts/package.sh
status=0
stages_end || status=$?
leftovers_end || status=1
exit "$status"

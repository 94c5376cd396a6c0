#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test, in one CTest run that schedules
# them all: the plain build's tests (build/: the virtual device's, the fuzz
# targets and the packaging checks included), the scenarios and unit tests
# with the tool built under ASan and UBSan (build-asan/, each asan:TEST),
# the scenarios against the host's optimised build and armhf, arm64 and
# mipsel builds under qemu-user with the armhf virtual device, the musl and
# uClibc-ng builds under qemu-user and on the virtual device (tests/cross),
# and the Debian packages with lintian and the autopkgtest
# (tests/packaging). The builds that only some tests need are steps of the
# run (a test each, that those tests require), so they go at once with
# the rest; the guests are a resource of the run (tests/vm). CTest's log
# is build-test/Testing/Temporary/LastTest.log, each test's result and time
# build-test/junit.xml; a failed test's output is printed, and the status
# is 1.
# It leaves the machine as it found it, but for the packages it installs:
# what the run left (a temporary file, a process, a mount, a loop device;
# scripts/leftovers.sh) is named at its end, removed, and fails it.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/leftovers.sh
leftovers_begin
# A run cut short cleans up too.
trap 'leftovers_end >&2 || true' EXIT
trap 'exit 1' INT TERM HUP
started=$(date +%s)
say() { echo "test: $* [$(($(date +%s) - started))s]"; }

# One install step before anything: everything every test needs, in one
# apt-get install. The scripts the tests run then only check
# (MCUFLASH_INSTALLED), so no two apt or dpkg calls of theirs ever run at once.
scripts/install_missing.sh test
export MCUFLASH_INSTALLED=1
MCUFLASH_APT_ANSWERS=$(pwd)/build-test/apt-answers
rm -rf "$MCUFLASH_APT_ANSWERS"
mkdir -p "$MCUFLASH_APT_ANSWERS"
export MCUFLASH_APT_ANSWERS
say "installed"

# The trees whose tests CTest lists when it starts: build/ (its tests hold
# the cross builds' and the packages' steps) and build-asan/.
scripts/setup.sh asan
say "built build/ and build-asan/"

# One run over both trees.
cat >build-test/CTestTestfile.cmake <<TREES
# Written by scripts/test.sh: the test command's one CTest run.
subdirs("$(pwd)/build")
subdirs("$(pwd)/build-asan")
TREES
status=0
ctest --test-dir build-test -j "$(test_jobs)" --resource-spec-file "$(pwd)/build/resources.json" \
    --output-on-failure --output-junit "$(pwd)/build-test/junit.xml" || status=$?
skips_said build-test
say "tests ended (status $status)"
leftovers_end || status=1
exit "$status"

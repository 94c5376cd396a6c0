#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the plain build, then the scenarios
# and unit tests again with the tool built under ASan and UBSan, then the
# scenarios against armhf, arm64 and mipsel builds under qemu-user, then the
# Debian packages (lintian and the autopkgtest).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh asan
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L '^(unit|scenario)$'
scripts/cross.sh
scripts/package.sh

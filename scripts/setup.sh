#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what a fresh Debian 12 machine lacks, then configures and builds
# the tool, the simulated board and the tests into build/ (and, with
# "asan", a sanitizer build into build-asan/). Idempotent; fast the second time.
set -eu
cd "$(dirname "$0")/.."

scripts/install_missing.sh setup g++ cmake make libgtest-dev libi2c-dev i2c-tools clang-14 libclang-rt-14-dev \
    dpkg-dev mandoc python3-kconfiglib
# The field's own readers of the board's traces (tests/trace).
scripts/install_missing.sh setup sigrok-cli librsvg2-bin pulseview

# The presets of CMakePresets.json: dev (build/) and asan (build-asan/).
jobs=$(nproc)
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
if [ "${1:-}" = asan ]; then
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
fi

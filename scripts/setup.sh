#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what a fresh Debian 12 machine lacks, then configures and builds
# the tool, the simulated board and the tests into build/ (and, with
# "asan", a sanitizer build into build-asan/). Idempotent; fast the second time.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
scripts/install_missing.sh setup

# The presets of CMakePresets.json: dev (build/) and asan (build-asan/).
jobs=$(job_count)
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
if [ "${1:-}" = asan ]; then
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
fi

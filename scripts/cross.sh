#!/bin/sh
# SPDX-License-Identifier: MIT
# Cross-builds the tool and the simulated board's library for armhf, arm64 and
# mipsel with Debian 12's cross compilers and runs the scenario tests (and the
# unit tests and the import audit) against them under qemu-user. The launcher
# and the test driver stay host programs (build-cross-host/); each target gets
# build-cross-ARCH/. Installs what is missing; idempotent, fast the second time.
#
#   scripts/cross.sh [--build-only] [ARCH...]     (default: armhf arm64 mipsel)
# --build-only: install, then build only the tool and the virtual device's
# responder for each target (what scripts/vm.sh runs); no time64 variants,
# no host build, no tests.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
arches=${*:-armhf arm64 mipsel}
jobs=2
started=$(date +%s)

say() { echo "cross: $* [$(($(date +%s) - started))s]"; }

triplet_of() {
    case $1 in
    armhf) echo arm-linux-gnueabihf ;;
    arm64) echo aarch64-linux-gnu ;;
    mipsel) echo mipsel-linux-gnu ;;
    *) echo "cross: unknown architecture '$1' (armhf, arm64, mipsel)" >&2; exit 2 ;;
    esac
}
qemu_of() {
    case $1 in
    armhf) echo qemu-arm ;;
    arm64) echo qemu-aarch64 ;;
    mipsel) echo qemu-mipsel ;;
    esac
}
# --- packages ---------------------------------------------------------------
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
host_arch=$(dpkg --print-architecture)
host_libc=$(dpkg-query -W -f '${Version}' "libc6:$host_arch")
packages="g++ cmake make libgtest-dev libi2c-dev qemu-user"
for arch in $arches; do
    triplet=$(triplet_of "$arch")
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
    # The foreign C library is Multi-Arch: same, so it has to be the host's
    # exact version, or apt would upgrade (or remove) the host's own.
    packages="$packages g++-$triplet libc6:$arch=$host_libc libi2c-dev:$arch libgtest-dev:$arch"
done
scripts/install_missing.sh cross $packages
if [ "$(dpkg-query -W -f '${Version}' "libc6:$host_arch")" != "$host_libc" ]; then
    echo "cross: the host's libc6 changed from $host_libc" >&2
    exit 1
fi

# --- builds -----------------------------------------------------------------
# The presets of CMakePresets.json: the launcher and the test driver run on
# the host (cross-host); 32-bit targets are built twice, as Debian 12 builds
# them (32-bit time_t) and with 64-bit time_t, which makes the C library's
# *_time64 entry points the ones the tool calls (cross-ARCH-time64).
if ! $build_only; then
    cmake --preset cross-host >/dev/null
    cmake --build --preset cross-host -j "$jobs"
    say "host build done"
fi
variants=""
for arch in $arches; do
    variants="$variants $arch"
    $build_only && continue
    case $arch in armhf | mipsel) variants="$variants $arch-time64" ;; esac
done
for variant in $variants; do
    cmake --preset "cross-$variant" >/dev/null
    if $build_only; then
        cmake --build --preset "cross-$variant" -j "$jobs" --target mcuflash vm_responder
    else
        cmake --build --preset "cross-$variant" -j "$jobs"
    fi
    say "$variant build done"
done
$build_only && exit 0

# --- tests ------------------------------------------------------------------
# Pass counts come from CTest's summary line; a failure does not stop the
# other architectures, but the script's status reports it.
summary=""
status=0
count() { sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -1; }
record() { # NAME LOG STATUS
    set -- "$1" "$2" "$3" $(count "$2")
    if [ $# -eq 5 ]; then
        summary="$summary$1: $(($5 - $4)) of $5 passed
"
    else
        summary="$summary$1: no result (status $3)
"
    fi
    [ "$3" = 0 ] || status=1
}
logs=$root/build-cross-host/cross-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
# The host's own run of the same tests tells a cross-only failure from the rest.
result=0
ctest --test-dir build-cross-host -L '^scenario$' -j "$jobs" --output-on-failure >"$logs/scenario-host.log" 2>&1 ||
    result=$?
record "host scenario" "$logs/scenario-host.log" $result
say "host scenario tests done"
for variant in $variants; do
    arch=${variant%-time64}
    triplet=$(triplet_of "$arch")
    qemu=$(qemu_of "$arch")
    build=$root/build-cross-$variant

    result=0
    MCUFLASH_TEST_BIN=$build/mcuflash \
        MCUFLASH_ALT_KEY_TEST_BIN=$build/tests/scenario/mcuflash_alt_key \
        STATUS_PROBE_TEST_BIN=$build/tests/scenario/status_probe \
        MCUSIM_TEST_RUNNER="$qemu -L /usr/$triplet" \
        MCUSIM_TEST_PRELOAD=$build/sim/libmcusim.so \
        ctest --test-dir build-cross-host -L '^scenario$' -j "$jobs" --output-on-failure \
        >"$logs/scenario-$variant.log" 2>&1 || result=$?
    record "$variant scenario" "$logs/scenario-$variant.log" $result
    say "$variant scenario tests done"

    result=0
    ctest --test-dir "$build" -L '^unit$' -j "$jobs" --output-on-failure >"$logs/unit-$variant.log" 2>&1 ||
        result=$?
    record "$variant unit" "$logs/unit-$variant.log" $result

    # The audit with the target's own binutils, as its toolchain names them.
    if ctest --test-dir "$build" -L '^audit$' --output-on-failure >"$logs/audit-$variant.log" 2>&1; then
        summary="${summary}$variant audit: passed
"
    else
        summary="${summary}$variant audit: FAILED
"
        status=1
    fi
done
# armhf on a real ARM kernel: the virtual device's scenarios (held to the
# simulated board) and its self-check, under qemu-system-arm.
case " $arches " in
*" armhf "*)
    if VM_ARCH=armhf VM_TOOL=$root/build-cross-armhf/mcuflash VM_RESPONDER=$root/build-cross-armhf/vm/responder \
        build-cross-host/tests/vm/vm_tests >"$logs/vm-armhf.log" 2>&1 &&
        VM_TOOL=$root/build-cross-armhf/mcuflash VM_RESPONDER=$root/build-cross-armhf/vm/responder \
            vm/selfcheck.sh --arch armhf >"$logs/vm-selfcheck-armhf.log" 2>&1; then
        summary="${summary}armhf virtual device: $(grep -c '^\[       OK \]' "$logs/vm-armhf.log") scenario tests and the self-check passed
"
    else
        summary="${summary}armhf virtual device: FAILED (see $logs/vm-armhf.log, $logs/vm-selfcheck-armhf.log)
"
        status=1
    fi
    say "armhf virtual device done"
    ;;
esac
for log in "$logs"/*.log; do
    sed -n "s|^\t *[0-9]* - \(.*\)|$(basename "$log" .log): \1|p" "$log"
    case $log in */audit-*) sed "s|^|$(basename "$log" .log): |" "$log" ;; esac
done
printf '%s' "$summary"
say "total (logs in $logs)"
exit $status

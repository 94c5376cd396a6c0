#!/bin/sh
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
# The launcher and the test driver run on the host.
if ! $build_only; then
    cmake -S . -B build-cross-host -DMCUFLASH_WERROR=ON >/dev/null
    cmake --build build-cross-host -j "$jobs" --target mcusim scenario_tests
    say "host build done"
fi
# 32-bit targets are built twice: as Debian 12 builds them (32-bit time_t)
# and with 64-bit time_t, which makes the C library's *_time64 entry points
# the ones the tool calls (build-cross-ARCH-time64/).
variants=""
for arch in $arches; do
    variants="$variants $arch"
    $build_only && continue
    case $arch in armhf | mipsel) variants="$variants $arch-time64" ;; esac
done
for variant in $variants; do
    arch=${variant%-time64}
    time_flags=""
    [ "$variant" = "$arch" ] || time_flags="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
    cmake -S . -B "build-cross-$variant" -DMCUFLASH_WERROR=ON -DCMAKE_CXX_FLAGS="$time_flags" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch.cmake" >/dev/null
    targets="mcuflash mcusim_preload status_probe unit_tests vm_responder"
    $build_only && targets="mcuflash vm_responder"
    # shellcheck disable=SC2086 # targets are words
    cmake --build "build-cross-$variant" -j "$jobs" --target $targets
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

    # The audit with the target's binutils under the names it calls.
    tools=$build/audit-tools
    mkdir -p "$tools"
    ln -sf "/usr/bin/$triplet-nm" "$tools/nm"
    ln -sf "/usr/bin/$triplet-readelf" "$tools/readelf"
    if PATH=$tools:$PATH tests/audit/imports.sh "$build/mcuflash" "$build/sim/libmcusim.so" \
        >"$logs/audit-$variant.log" 2>&1; then
        summary="${summary}$variant audit: passed
"
    else
        summary="${summary}$variant audit: FAILED
"
        status=1
    fi
done
for log in "$logs"/*.log; do
    sed -n "s|^\t *[0-9]* - \(.*\)|$(basename "$log" .log): \1|p" "$log"
    case $log in */audit-*) sed "s|^|$(basename "$log" .log): |" "$log" ;; esac
done
printf '%s' "$summary"
say "total (logs in $logs)"
exit $status

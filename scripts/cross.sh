#!/bin/sh
# SPDX-License-Identifier: MIT
# Cross-builds the tool and the simulated board's library for armhf, arm64 and
# mipsel with Debian 12's cross compilers and runs the scenario tests (and the
# unit tests and the import audit) against them under qemu-user, and armhf's
# on the virtual device under qemu-system-arm. The launcher and the test
# driver stay host programs (build-cross-host/); each target gets
# build-cross-ARCH/. With libc, the tool with musl and uClibc-ng
# (scripts/libc.sh: the builds for every architecture, their probes,
# qemu-user parity, the import audit), then on the virtual device the
# static musl build's scenarios on amd64, the static musl and uClibc-ng
# builds' on armhf, and a dynamic musl build's full flashes on both, each
# held to the simulated board as the glibc build is. Builds and runs that do
# not wait on each other go at once (scripts/stages.sh; logs in
# build-cross-host/cross-logs/). Installs what is missing; idempotent, fast
# the second time.
#
#   scripts/cross.sh [--build-only] [ARCH...] [libc]  (default: armhf arm64 mipsel libc)
# --build-only: install, then build only the tool and the virtual device's
# responder for each target (what scripts/vm.sh runs), and with libc the
# C-library builds; no time64 variants, no host build, no tests.
set -eu
cd "$(dirname "$0")/.."
tag=cross
. scripts/lib.sh
root=$(pwd)
build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
# shellcheck disable=SC2046 # names are words
[ $# -gt 0 ] || set -- $(arch_names qemu-user) libc
arches=""
libc=false
for word in "$@"; do
    if [ "$word" = libc ]; then libc=true; else arches="$arches $word"; fi
done
host=$(dpkg --print-architecture)
libc_top=${MCUFLASH_LIBC_BUILD:-$root/build-libc}

# --- packages: the cross compilers and qemu-user installed, the targets' -----
# own libraries unpacked (cross_sysroot in scripts/lib.sh)
install_jobs=""
# The C libraries' armhf guest needs armhf's responder.
responder_only=""
if $libc; then
    install_jobs=libc
    case " $arches " in *" armhf "*) ;; *) $build_only || responder_only=armhf ;; esac
fi
for arch in $arches $responder_only; do
    [ "$(arch_field "$arch" qemu-user)" != - ] ||
        die "no cross build for '$arch' (cmake/toolchains/arches.txt: $(arch_names qemu-user | tr '\n' ' '))"
    install_jobs="$install_jobs cross-$arch"
done
# shellcheck disable=SC2086 # a list of jobs
scripts/install_missing.sh $install_jobs
for arch in $arches $responder_only; do
    cross_sysroot "$arch" >/dev/null
done

# --- builds and tests: independent stages at once (scripts/stages.sh) --------
. scripts/stages.sh
logs=$root/build-cross-host/cross-logs
stages_begin "$logs"

# The presets of CMakePresets.json: the launcher and the test driver run on
# the host (cross-host); 32-bit targets are built twice, as Debian 12 builds
# them (32-bit time_t) and with 64-bit time_t, which makes the C library's
# *_time64 entry points the ones the tool calls (cross-ARCH-time64).
build() { # PRESET [TARGET...]
    preset=$1
    shift
    cmake --preset "$preset"
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" -j "$(job_count)" --target "$@"
    else
        cmake --build --preset "$preset" -j "$(job_count)"
    fi
}
# The C libraries' builds first: theirs is the longest way to the guest.
if $libc; then
    if $build_only; then stage libc scripts/libc.sh --build-only; else stage libc scripts/libc.sh; fi
fi
# The host programs that the armhf virtual device needs come next, so that
# its guests start while the scenario tests' driver is still being built.
$build_only || stage host-build build cross-host mcusim vm_tests vm_responder
[ -z "$responder_only" ] || stage "$responder_only-build" build "cross-$responder_only" vm_responder
variants=""
for arch in $arches; do
    variants="$variants $arch"
    $build_only && continue
    case $arch in armhf | mipsel) variants="$variants $arch-time64" ;; esac
done
for variant in $variants; do
    if $build_only; then
        stage "$variant-build" build "cross-$variant" mcuflash vm_responder
    else
        stage "$variant-build" build "cross-$variant"
    fi
done
if $build_only; then
    stages_end
    exit
fi

# Each stage runs in a subshell of its own, which keeps its functions'
# variables. CTest keeps its logs and timings in the tree it runs in: each
# run of the host's scenario tests gets a tree of its own (the test files,
# which name the binaries by absolute path), so the runs can go at once.
test_tree() { # NAME
    tree="$root/build-cross-host/ctest-$1"
    rm -rf "$tree"
    (cd "$root/build-cross-host" && find . -path './ctest-*' -prune -o -name CTestTestfile.cmake -print) |
        while read -r file; do
            mkdir -p "$tree/${file%/*}"
            cp "$root/build-cross-host/$file" "$tree/$file"
        done
    echo "$tree"
}
host_scenarios() {
    ctest --test-dir "$(test_tree host)" -L '^scenario$' -j "$(job_count)" --output-on-failure
}
target_scenarios() { # VARIANT
    local status=0
    arch=${1%-time64}
    dir="$root/build-cross-$1"
    tree=$(test_tree "$1")
    MCUFLASH_TEST_BIN=$dir/mcuflash \
        MCUFLASH_ALT_KEY_TEST_BIN=$dir/tests/helpers/mcuflash_alt_key \
        STATUS_PROBE_TEST_BIN=$dir/tests/helpers/status_probe \
        BOARD_CLIENT_TEST_BIN=$dir/tests/helpers/board_client \
        SKIPPING_TOOL_TEST_BIN=$dir/tests/helpers/skipping_tool \
        MCUSIM_TEST_RUNNER="$(arch_field "$arch" qemu-user) -L $(cross_sysroot "$arch")" \
        MCUSIM_TEST_PRELOAD=$dir/sim/libmcusim.so \
        ctest --test-dir "$tree" -L '^scenario$' -j "$(job_count)" --output-on-failure || status=$?
    skips_said "$tree"
    return "$status"
}
# The unit tests under qemu-user, and the audit with the target's own
# binutils, as its toolchain names them.
target_unit_audit() { # VARIANT
    ctest --test-dir "$root/build-cross-$1" -L '^(unit|audit)$' -j "$(job_count)" --output-on-failure
}
# armhf on a real ARM kernel, under qemu-system-arm: the virtual device's
# scenarios (held to the simulated board), and its self-check beside them.
# Their guests share the checkout's guest slots with every other run.
armhf_device() {
    export VM_TOOL="$root/build-cross-armhf/mcuflash" VM_RESPONDER="$root/build-cross-armhf/vm/responder"
    VM_ARCH=armhf build-cross-host/tests/vm/vm_tests
    echo "passed: $(grep -c '^\[       OK \]' "$logs/armhf-device.log") scenario tests"
}
armhf_selfcheck() {
    export VM_TOOL="$root/build-cross-armhf/mcuflash" VM_RESPONDER="$root/build-cross-armhf/vm/responder"
    VM_GUESTS=1 tests/vm/selfcheck/selfcheck_test.sh --arch armhf
}
# A build of scripts/libc.sh on the virtual device, held to the simulated
# board's glibc build with that C library's own log tag and error texts
# (its probe's). Its guests boot beside the others' (vm/boot.sh).
libc_device() { # BUILD SCENARIOS VM_TESTS_ARGUMENT... (SCENARIOS "": all)
    local build=$1 scenarios=$2 arch responder=$root/build-cross-host/vm/responder tool_root="" out status=0
    shift 2
    arch=${build#*-}
    arch=${arch%-*}
    [ "$arch" = "$host" ] || responder=$root/build-cross-$arch/vm/responder
    case $build in *-dynamic) tool_root=$libc_top/sysroots/${build%-dynamic} ;; esac
    out=$logs/$build.vm_tests.log
    VM_ARCH=$arch VM_SCENARIOS=$scenarios VM_TOOL=$libc_top/build/$build/mcuflash \
        VM_TOOL_ROOT=$tool_root VM_RESPONDER=$responder VM_TOOL_PROBE=$libc_top/probes/$build.txt \
        VM_BOARD_PROBE=$libc_top/probes/glibc-$host.txt build-cross-host/tests/vm/vm_tests "$@" >"$out" 2>&1 || status=$?
    cat "$out"
    if [ "$status" = 0 ]; then
        echo "passed: $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$out") scenario tests of $build"
    else
        echo "FAILED: the scenario tests of $build (status $status)"
    fi
    return "$status"
}
# A dynamic musl build's full flashes of both families, with musl's loader
# and libraries copied in.
libc_device_flashes() { # BUILD
    libc_device "$1" "qe_flash xo_flash" --gtest_filter='*/qe_flash:*/xo_flash:VirtualDeviceFlash.*'
}

# The longest stage first, once what it needs is built; the host's own run of
# the scenario tests tells a cross-only failure from the rest. A failure does
# not stop the other stages, but the script's status reports it.
case " $arches " in
*" armhf "*)
    if stage_wait armhf-build; then
        stage armhf-selfcheck armhf_selfcheck
        stage_wait host-build && stage armhf-device armhf_device
    fi
    ;;
esac
# The rest of the host's build: the scenario tests' driver.
if stage_wait host-build; then
    stage host-tests-build build cross-host
    if stage_wait host-tests-build; then
        stage host-scenario host_scenarios
        for variant in $variants; do
            stage_wait "$variant-build" || continue
            stage "$variant-scenario" target_scenarios "$variant"
            stage "$variant-unit-audit" target_unit_audit "$variant"
        done
    fi
    # The C libraries' guests, once their builds are there; the static
    # builds play every scenario.
    if $libc && stage_wait libc && stage_wait armhf-build; then
        for build in musl-armhf-static uclibc-armhf-static "musl-$host-static"; do
            stage "$build-device" libc_device "$build" ""
        done
        for build in musl-armhf-dynamic "musl-$host-dynamic"; do
            stage "$build-device" libc_device_flashes "$build"
        done
    fi
fi
stages_end

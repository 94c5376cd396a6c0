#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool and the simulated board's library cross-built for armhf, arm64
# and mipsel with Debian 12's cross compilers (and the host's own optimised
# build), each held to the scenario tests, under qemu-user for a target
# (with the unit tests and the import audit), and armhf's on the virtual
# device under qemu-system-arm; with libc, the tool with musl and uClibc-ng
# (scripts/libc.sh: the builds for every architecture, their probes,
# qemu-user parity, the import audit), then on the virtual device the
# static musl build's scenarios on amd64, the static musl and uClibc-ng
# builds' on armhf, and a dynamic musl build's full flashes on both, each
# held to the simulated board as the glibc build is. The tests are CTest's
# of build/ (tests/cross: label "cross", each build a step they need), so
# that they run at once as CTest schedules them, beside the rest in the
# test command. The launcher and the test driver stay host programs
# (build/); each target gets build-cross-VARIANT/. Installs what is
# missing; idempotent, fast the second time.
#
#   scripts/cross.sh [ARCH...] [libc]             (default: all, the host's optimised build too)
#   scripts/cross.sh --build-only [ARCH...] [libc]
#   scripts/cross.sh build VARIANT                (host, ARCH or ARCH-time64: the step)
# --build-only: install, then build only the tool and the virtual device's
# responder for each target (what scripts/vm.sh runs), and with libc the
# C-library builds; no time64 variants, no host build, no tests.
set -eu
cd "$(dirname "$0")/.."
tag=cross
. scripts/lib.sh
root=$(pwd)

# One tree of CMakePresets.json: cross-VARIANT, all the targets of its build
# preset (a target's tool, board library, helpers and unit tests), or those
# named. 32-bit targets are built twice, as Debian 12 builds them (32-bit
# time_t) and with 64-bit time_t, which makes the C library's *_time64
# entry points the ones the tool calls (cross-ARCH-time64); host is the
# host's own build of the packagers' build type.
variant_built() { # VARIANT [TARGET...]
    local preset=cross-$1 arch=${1%-time64}
    shift
    [ "$arch" = host ] || cross_sysroot "$arch" >/dev/null
    cmake --preset "$preset" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" -j "$(job_count)" --target "$@"
    else
        cmake --build --preset "$preset" -j "$(job_count)"
    fi
}

if [ "${1:-}" = build ]; then
    [ $# = 2 ] || die "usage: scripts/cross.sh build VARIANT"
    arch=${2%-time64}
    [ "$arch" = host ] || [ "$(arch_field "$arch" qemu-user)" != - ] || die "no cross build for '$arch'"
    [ "$arch" = host ] || scripts/install_missing.sh "cross-$arch"
    variant_built "$2"
    exit
fi

build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
all=false
if [ $# = 0 ]; then
    all=true
    # shellcheck disable=SC2046 # names are words
    set -- $(arch_names qemu-user) libc
fi
arches=""
libc=false
install_jobs=""
for word in "$@"; do
    if [ "$word" = libc ]; then
        libc=true
        install_jobs="$install_jobs libc"
    else
        [ "$(arch_field "$word" qemu-user)" != - ] ||
            die "no cross build for '$word' (cmake/toolchains/arches.txt: $(arch_names qemu-user | tr '\n' ' '))"
        arches="$arches $word"
        install_jobs="$install_jobs cross-$word"
    fi
done
# shellcheck disable=SC2086 # a list of jobs
scripts/install_missing.sh $install_jobs

if $build_only; then
    for arch in $arches; do
        variant_built "$arch" mcuflash vm_responder
    done
    ! $libc || scripts/libc.sh --build-only
    exit
fi

# The tests: build/'s, all of them or those of the variants and C libraries
# named (their labels); each step they need comes with them.
scripts/setup.sh
labels="cross"
if ! $all; then
    labels=""
    for arch in $arches; do
        labels="$labels|$arch"
        case $arch in armhf | mipsel) labels="$labels|$arch-time64" ;; esac
    done
    ! $libc || labels="$labels|libc"
    labels=${labels#|}
fi
status=0
ctest --test-dir build -L "^($labels)\$" -j "$(test_jobs)" --resource-spec-file "$root/build/resources.json" \
    --output-on-failure || status=$?
skips_said build
exit "$status"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool with the C libraries of the devices it is for, from Debian 12's
# own packages: musl (OpenWrt-like systems) for amd64, armhf, arm64 and
# mipsel, linked in and dynamic, and uClibc-ng (Buildroot's default) for
# amd64 and armhf, linked in. Each is built alone with warnings as errors,
# with the C-library probe beside it (tests/libc/probe), and held to the
# glibc build of its architecture under qemu-user (tests/libc/parity.sh);
# the import audit (tests/audit/imports.sh) judges each by its own names.
# CTest runs each build as a step of its own and the checks as a test
# (tests/cross), so that they go at once with everything else.
#
#   scripts/libc.sh                 every build, then the checks
#   scripts/libc.sh --build-only    every build, without running its probe
#   scripts/libc.sh build NAME      one build (its sysroot first), then its probe's words
#   scripts/libc.sh check           the probes' words, qemu-user parity and the
#                                   import audit of every build (built before)
#   scripts/libc.sh builds          the builds' names, a line each, with the
#                                   sysroot each needs (scripts/libc_sysroots.sh)
#
# Everything lands in build-libc/: sysroots/ (links to the machine's kept
# sysroots, scripts/libc_sysroots.sh), build/NAME/ (the tool,
# probe/libc_probe), probes/NAME.txt (what each probe printed), run/NAME/
# (the folder qemu-user -L gets), logs/. A re-run reuses all of it and
# needs no network. Needs Debian's cmake, make,
# xz-utils, libi2c-dev, qemu-user and the cross compilers g++-TRIPLET of
# cmake/toolchains/arches.txt. Ends with one "passed: " or "FAILED: " line
# and "libc: N passed, N failed".
# shellcheck shell=dash # "local" is dash's and bash's
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
top=${MCUFLASH_LIBC_BUILD:-$root/build-libc}
export MCUFLASH_LIBC_BUILD=$top
arches_table=$root/cmake/toolchains/arches.txt
started=$(date +%s)

column() { # ARCH N
    awk -v arch="$1" -v n="$2" '$1 == arch { print $n }' "$arches_table"
}
# The builds: NAME LIBC ARCH LINK, LINK static or dynamic; the glibc ones
# are those the others are held to.
builds_table="
glibc-amd64 glibc amd64 dynamic
glibc-armhf glibc armhf dynamic
glibc-arm64 glibc arm64 dynamic
glibc-mipsel glibc mipsel dynamic
musl-amd64-static musl amd64 static
musl-amd64-dynamic musl amd64 dynamic
musl-armhf-static musl armhf static
musl-armhf-dynamic musl armhf dynamic
musl-arm64-static musl arm64 static
musl-arm64-dynamic musl arm64 dynamic
musl-mipsel-static musl mipsel static
musl-mipsel-dynamic musl mipsel dynamic
uclibc-amd64-static uclibc amd64 static
uclibc-armhf-static uclibc armhf static
"
arches="amd64 armhf arm64 mipsel"
build_names=$(echo "$builds_table" | awk 'NF { print $1 }')
row() { # NAME: "NAME LIBC ARCH LINK"
    echo "$builds_table" | awk -v name="$1" '$1 == name' | grep . || { echo "libc: no build '$1'" >&2; exit 2; }
}
# The sysroot a build needs (none for the host's glibc).
sysroot_of() { # NAME
    # shellcheck disable=SC2046 # the row's words
    set -- $(row "$1")
    [ "$1" = glibc-amd64 ] || echo "$2-$3"
}

if [ "${1:-}" = builds ]; then
    for name in $build_names; do
        echo "$name $(sysroot_of "$name")"
    done
    exit
fi

missing=""
for arch in $arches; do
    gnu=$(column "$arch" 2)
    command -v "$gnu-g++" >/dev/null || missing="$missing g++-$gnu"
done
[ "${1:-}" = --build-only ] || command -v qemu-arm >/dev/null || missing="$missing qemu-user"
[ -e /usr/include/i2c/smbus.h ] || missing="$missing libi2c-dev"
if [ -n "$missing" ]; then
    echo "libc: missing Debian packages:$missing"
    echo "FAILED: libc (packages missing)"
    exit 1
fi
mkdir -p "$top/logs" "$top/probes" "$top/run"

# --- a build --------------------------------------------------------------------
# The tool (Release: the device's size build) and the probe, with one
# toolchain. CMake keeps its first flags and knows nothing of the specs'
# libraries: a build whose toolchain or sysroot changed starts afresh.
build() { # NAME TOOL_TARGETS CMAKE_ARGS...
    local dir=$top/build/$1 targets=$2 sysroot stamp
    shift 2
    sysroot=$top/sysroots/$(echo "$1" | cut -d- -f1-2)
    stamp=$(cat "$root"/cmake/toolchains/*.cmake "$root"/cmake/toolchains/libc/toolchain.cmake \
        "$root"/cmake/toolchains/libc/shims/*/* "$sysroot/recipe" 2>/dev/null | cksum)
    [ "$(cat "$dir/.toolchain-stamp" 2>/dev/null)" = "$stamp" ] || rm -rf "$dir"
    mkdir -p "$dir"
    echo "$stamp" >"$dir/.toolchain-stamp"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMCUFLASH_WERROR=ON "$@"
    # shellcheck disable=SC2086 # target names
    cmake --build "$dir" -j 2 ${targets:+--target $targets}
    cmake -S "$root/tests/libc/probe" -B "$dir/probe" "$@"
    cmake --build "$dir/probe" -j 2
}

# NAME as its row says, with the sysroot it needs (scripts/libc_sysroots.sh
# keeps each once a machine).
built() { # NAME
    local name=$1 libc arch link sysroot static
    # shellcheck disable=SC2046 # the row's words
    set -- $(row "$name")
    libc=$2 arch=$3 link=$4
    sysroot=$(sysroot_of "$name")
    [ -z "$sysroot" ] || scripts/libc_sysroots.sh "$sysroot"
    case $libc in
    glibc)
        if [ "$arch" = amd64 ]; then
            # The simulated board's library too, whose names the audit reads.
            build "$name" "mcuflash mcusim_preload" -DBUILD_TESTING=OFF
        else
            build "$name" "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch.cmake" \
                -DMCUFLASH_TOOL_ONLY=ON -DI2C_INCLUDE_DIR="$top/sysroots/$sysroot/usr/include" \
                -DI2C_LIBRARY="$top/sysroots/$sysroot/usr/lib/libi2c.so"
        fi
        ;;
    *)
        static=OFF
        [ "$link" = dynamic ] || static=ON
        build "$name" "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$libc-$arch.cmake" \
            -DMCUFLASH_LIBC_SYSROOT="$top/sysroots/$sysroot" -DMCUFLASH_LIBC_STATIC=$static
        ;;
    esac
}

# --- what each build runs with under qemu-user -L --------------------------------
# Made anew by each build that needs it: links and the loader's path file.
run_root_made() { # NAME
    local run gnu arch
    arch=$(echo "$1" | cut -d- -f2)
    gnu=$(column "$arch" 2)
    case $1 in
    *-static) mkdir -p "$top/run/static" ;;
    glibc-*)
        run=$top/run/$1
        mkdir -p "$run"
        if [ "$arch" != amd64 ]; then
            # The cross compiler's glibc, and libi2c of the glibc sysroot.
            mkdir -p "$run/usr"
            ln -sfn "/usr/$gnu/lib" "$run/lib"
            ln -sfn "$top/sysroots/glibc-$arch/usr/lib" "$run/usr/lib"
        fi
        ;;
    musl-*-dynamic)
        run=$top/run/musl-$arch
        mkdir -p "$run"
        ln -sfn "$top/sysroots/musl-$arch/lib" "$run/lib"
        ln -sfn "$top/sysroots/musl-$arch/usr" "$run/usr"
        # musl's loader reads its library path from etc/ld-musl-*.path.
        rm -rf "$run/etc.new"
        cp -a "$top/sysroots/musl-$arch/etc" "$run/etc.new"
        rm -rf "${run:?}/etc"
        mv "$run/etc.new" "$run/etc"
        ;;
    esac
}
run_root() { # NAME
    case $1 in
    *-static) echo "$top/run/static" ;;
    glibc-*) echo "$top/run/$1" ;;
    musl-*-dynamic) echo "$top/run/${1%-dynamic}" ;;
    esac
}
qemu_of() { # ARCH: the table's qemu-user; the host's own architecture gets
    # one too, for its -L prefix
    local qemu gnu
    qemu=$(column "$1" 4)
    gnu=$(column "$1" 2)
    [ "$qemu" != - ] || qemu=qemu-${gnu%%-*}
    echo "$qemu"
}

# The probe: what the build's C library writes; kept for the virtual device.
probed() { # NAME
    local arch
    arch=$(echo "$1" | cut -d- -f2)
    if "$(qemu_of "$arch")" -L "$(run_root "$1")" -0 mcuflash "$top/build/$1/probe/libc_probe" \
        >"$top/probes/$1.txt" 2>&1 && grep -q '^syslog-prefix "' "$top/probes/$1.txt"; then
        echo "pass probe $1: $(grep '^syslog-prefix' "$top/probes/$1.txt")"
    else
        echo "FAIL probe $1"
        sed 's/^/  /' "$top/probes/$1.txt"
        return 1
    fi
}

# --- the checks of every build ------------------------------------------------------
checked() {
    local arch name libc link gnu kind status=0
    for name in $build_names; do
        probed "$name" || status=1
    done
    for arch in $arches; do
        set --
        for name in $(echo "$builds_table" | awk -v arch="$arch" '$2 != "glibc" && $3 == arch {print $1}'); do
            set -- "$@" "$top/build/$name/mcuflash:$top/build/$name/probe/libc_probe:$(run_root "$name")"
        done
        tests/libc/parity.sh "$(qemu_of "$arch")" \
            "$top/build/glibc-$arch/mcuflash:$top/build/glibc-$arch/probe/libc_probe:$(run_root "glibc-$arch")" \
            "$@" || status=1
    done
    echo "$builds_table" | {
        while read -r name libc arch link; do
            [ -n "$name" ] && [ "$libc" != glibc ] || continue
            gnu=$(column "$arch" 2)
            kind=static
            [ "$link" = static ] || kind=$libc
            if tests/audit/imports.sh "$top/build/$name/mcuflash" "$top/build/glibc-amd64/sim/libmcusim.so" \
                "$gnu-nm" "$gnu-readelf" "$kind" >"$top/logs/audit-$name.out" 2>&1; then
                echo "pass audit $name"
            else
                echo "FAIL audit $name"
                sed 's/^/  /' "$top/logs/audit-$name.out"
                status=1
            fi
        done
        exit $status
    } || status=1
    return $status
}

# The counts, the closing lines, and the status.
said() { # LOG
    local passes fails
    passes=$(grep -c '^pass' "$1" || true)
    fails=$(grep -c '^FAIL' "$1" || true)
    echo "libc: took $(($(date +%s) - started)) s"
    echo "libc: $passes passed, $fails failed"
    if [ "$fails" = 0 ]; then
        echo "passed: libc ($passes checks)"
    else
        echo "FAILED: libc ($fails of $((passes + fails)) checks)"
        exit 1
    fi
}

# A build's log in logs/NAME.log; its pass or FAIL line.
build_said() { # NAME [probe]
    if (set -e; built "$1" && { [ -z "${2:-}" ] || run_root_made "$1"; }) >"$top/logs/$1.log" 2>&1 </dev/null; then
        echo "pass build $1"
        [ -z "${2:-}" ] || probed "$1"
    else
        echo "FAIL build $1"
        tail -30 "$top/logs/$1.log" | sed 's/^/  /'
        return 1
    fi
}

log=$top/logs/libc.$$.txt
trap 'rm -f "$log"' EXIT
case ${1:-} in
build)
    [ $# = 2 ] || { echo "usage: scripts/libc.sh build NAME" >&2; exit 2; }
    row "$2" >/dev/null
    { build_said "$2" probe || echo "FAIL $2 (status $?)"; } | tee "$log"
    ;;
check)
    for name in $build_names; do
        run_root_made "$name"
    done
    { checked || echo "FAIL checks (status $?)"; } | tee "$log"
    ;;
--build-only | "")
    for name in $build_names; do
        build_said "$name" || true
    done | tee "$log"
    if [ -z "${1:-}" ]; then
        for name in $build_names; do
            run_root_made "$name"
        done
        { checked || echo "FAIL checks (status $?)"; } | tee -a "$log"
    fi
    ;;
*)
    echo "usage: scripts/libc.sh [--build-only | build NAME | check | builds]" >&2
    exit 2
    ;;
esac
said "$log"

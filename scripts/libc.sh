#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool with the C libraries of the devices it is for, from Debian 12's
# own packages: musl (OpenWrt-like systems) for amd64, armhf, arm64 and
# mipsel, linked in and dynamic, and uClibc-ng (Buildroot's default) for
# amd64 and armhf, linked in. Each is built alone with warnings as errors,
# with the C-library probe beside it (tests/libc/probe), and held to the
# glibc build of its architecture under qemu-user (tests/libc/parity.sh);
# the import audit (tests/audit/imports.sh) judges each by its own names.
# Builds and test runs that do not wait on each other go at once, two jobs
# each, one for every four cores.
#
#   scripts/libc.sh [--build-only]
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
build_only=false
[ "${1:-}" != --build-only ] || build_only=true
arches_table=$root/cmake/toolchains/arches.txt
slots=$(($(nproc) / 4))
[ "$slots" -ge 1 ] || slots=1
started=$(date +%s)

column() { # ARCH N
    awk -v arch="$1" -v n="$2" '$1 == arch { print $n }' "$arches_table"
}
# A C library's builds: NAME LIBC ARCH LINK, LINK static or dynamic.
libc_builds="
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

missing=""
for arch in $arches; do
    gnu=$(column "$arch" 2)
    command -v "$gnu-g++" >/dev/null || missing="$missing g++-$gnu"
done
$build_only || command -v qemu-arm >/dev/null || missing="$missing qemu-user"
[ -e /usr/include/i2c/smbus.h ] || missing="$missing libi2c-dev"
if [ -n "$missing" ]; then
    echo "libc: missing Debian packages:$missing"
    echo "FAILED: libc (packages missing)"
    exit 1
fi

mkdir -p "$top/logs" "$top/probes" "$top/run"
rm -f "$top"/logs/*.log "$top"/logs/*.status

# --- at once: JOB NAME COMMAND... into logs/NAME.log -------------------------
running() {
    local count=0 job
    for job in $jobs_started; do
        [ -e "$top/logs/$job.status" ] || count=$((count + 1))
    done
    echo $count
}
jobs_started=""
job() { # NAME COMMAND...
    local name=$1
    shift
    while [ "$(running)" -ge "$slots" ]; do sleep 0.2; done
    jobs_started="$jobs_started $name"
    (
        set +e
        (set -e; "$@") >"$top/logs/$name.log" 2>&1 </dev/null
        echo $? >"$top/logs/$name.status.new"
        mv "$top/logs/$name.status.new" "$top/logs/$name.status"
    ) &
}
wait_jobs() { # sets failed: the jobs that did
    local job
    wait
    failed=""
    for job in $jobs_started; do
        [ "$(cat "$top/logs/$job.status")" = 0 ] || failed="$failed $job"
    done
    jobs_started=""
}

# --- sysroots, then the builds ------------------------------------------------
echo "libc: sysroots"
if ! scripts/libc_sysroots.sh >"$top/logs/sysroots.log" 2>&1; then
    cat "$top/logs/sysroots.log"
    echo "FAILED: libc (sysroots)"
    exit 1
fi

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
echo "libc: builds ($slots at once)"
# The glibc builds the others are held to; amd64's also gives the simulated
# board's library, whose names the audit reads.
job glibc-amd64 build glibc-amd64 "mcuflash mcusim_preload" -DBUILD_TESTING=OFF
for arch in armhf arm64 mipsel; do
    sysroot=$top/sysroots/glibc-$arch
    job "glibc-$arch" build "glibc-$arch" "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch.cmake" \
        -DMCUFLASH_TOOL_ONLY=ON -DI2C_INCLUDE_DIR="$sysroot/usr/include" -DI2C_LIBRARY="$sysroot/usr/lib/libi2c.so"
done
for name in $(echo "$libc_builds" | awk '{print $1}'); do
    # shellcheck disable=SC2046 # the row's words
    set -- $(echo "$libc_builds" | awk -v name="$name" '$1 == name')
    static=OFF
    [ "$4" = dynamic ] || static=ON
    job "$name" build "$name" "" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$2-$3.cmake" \
        -DMCUFLASH_LIBC_SYSROOT="$top/sysroots/$2-$3" -DMCUFLASH_LIBC_STATIC=$static
done
wait_jobs
builds=0
passes=0
fails=0
for name in glibc-amd64 glibc-armhf glibc-arm64 glibc-mipsel $(echo "$libc_builds" | awk '{print $1}'); do
    case " $failed " in
    *" $name "*)
        echo "FAIL build $name"
        tail -30 "$top/logs/$name.log" | sed 's/^/  /'
        fails=$((fails + 1))
        ;;
    *)
        echo "pass build $name"
        passes=$((passes + 1))
        builds=$((builds + 1))
        ;;
    esac
done
echo "libc: builds took $(($(date +%s) - started)) s"
if [ -n "$failed" ] || $build_only; then
    echo "libc: $passes passed, $fails failed"
    if [ "$fails" = 0 ]; then echo "passed: libc builds ($passes)"; else echo "FAILED: libc builds ($fails of $((passes + fails)))"; fi
    [ "$fails" = 0 ]
    exit
fi

# --- what each build runs with under qemu-user -L --------------------------------
for arch in $arches; do
    gnu=$(column "$arch" 2)
    run=$top/run/glibc-$arch
    rm -rf "$run"
    mkdir -p "$run"
    if [ "$arch" != amd64 ]; then
        # The cross compiler's glibc, and libi2c of the glibc sysroot.
        mkdir -p "$run/usr"
        ln -s "/usr/$gnu/lib" "$run/lib"
        ln -s "$top/sysroots/glibc-$arch/usr/lib" "$run/usr/lib"
    fi
    run=$top/run/musl-$arch
    rm -rf "$run"
    mkdir -p "$run"
    ln -s "$top/sysroots/musl-$arch/lib" "$run/lib"
    ln -s "$top/sysroots/musl-$arch/usr" "$run/usr"
    # musl's loader reads its library path from etc/ld-musl-*.path.
    cp -a "$top/sysroots/musl-$arch/etc" "$run/etc"
done
rm -rf "$top/run/static"
mkdir -p "$top/run/static"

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

# --- tests ------------------------------------------------------------------------
echo "libc: tests"
# The probes: what each C library writes; kept for the virtual device.
probes() {
    local name arch status=0 line
    for name in glibc-amd64 glibc-armhf glibc-arm64 glibc-mipsel $(echo "$libc_builds" | awk '{print $1}'); do
        arch=$(echo "$name" | cut -d- -f2)
        if "$(qemu_of "$arch")" -L "$(run_root "$name")" -0 mcuflash "$top/build/$name/probe/libc_probe" \
            >"$top/probes/$name.txt" 2>&1 && grep -q '^syslog-prefix "' "$top/probes/$name.txt"; then
            line=$(grep '^syslog-prefix' "$top/probes/$name.txt")
            echo "pass probe $name: $line"
        else
            echo "FAIL probe $name"
            sed 's/^/  /' "$top/probes/$name.txt"
            status=1
        fi
    done
    return $status
}
job probes probes
for arch in $arches; do
    set --
    for name in $(echo "$libc_builds" | awk -v arch="$arch" '$3 == arch {print $1}'); do
        set -- "$@" "$top/build/$name/mcuflash:$top/build/$name/probe/libc_probe:$(run_root "$name")"
    done
    job "parity-$arch" tests/libc/parity.sh "$(qemu_of "$arch")" \
        "$top/build/glibc-$arch/mcuflash:$top/build/glibc-$arch/probe/libc_probe:$(run_root "glibc-$arch")" "$@"
done
audit() {
    local name libc arch link gnu kind status=0
    echo "$libc_builds" | {
        while read -r name libc arch link; do
            [ -n "$name" ] || continue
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
    }
}
job audit audit
wait_jobs
for log in probes parity-amd64 parity-armhf parity-arm64 parity-mipsel audit; do
    grep -E '^(pass|FAIL|skip|  )' "$top/logs/$log.log" || true
    case " $failed " in
    *" $log "*) grep -q '^FAIL' "$top/logs/$log.log" || { echo "FAIL $log (status $(cat "$top/logs/$log.status"))"; tail -20 "$top/logs/$log.log"; } ;;
    esac
done >"$top/logs/tests.txt"
cat "$top/logs/tests.txt"
passes=$((passes + $(grep -c '^pass' "$top/logs/tests.txt" || true)))
fails=$((fails + $(grep -c '^FAIL' "$top/logs/tests.txt" || true)))
echo "libc: all took $(($(date +%s) - started)) s"
echo "libc: $passes passed, $fails failed"
if [ "$fails" = 0 ]; then
    echo "passed: libc ($passes checks: $builds builds, their probes, qemu-user parity, import audit)"
else
    echo "FAILED: libc ($fails of $((passes + fails)) checks)"
    exit 1
fi

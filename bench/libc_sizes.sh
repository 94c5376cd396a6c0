#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool's stripped size with each C library, per architecture: the
# Release builds (tool only, the device's size build) that scripts/libc.sh
# leaves in BUILD_LIBC/build. NEEDED of the dynamic ones below the table.
#   bench/libc_sizes.sh [BUILD_LIBC]     (default build-libc)
# shellcheck shell=dash # "local" is dash's and bash's
set -eu
cd "$(dirname "$0")/.."
top=${1:-build-libc}
arches_table=cmake/toolchains/arches.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { # NAME ARCH: stripped bytes, or "-" when there is no such build
    local tool=$top/build/$1/mcuflash gnu
    [ -e "$tool" ] || { echo -; return; }
    gnu=$(awk -v arch="$2" '$1 == arch { print $2 }' "$arches_table")
    "$gnu-strip" -o "$work/stripped" "$tool"
    stat -c %s "$work/stripped"
}
needed() { # NAME ARCH
    local gnu
    gnu=$(awk -v arch="$2" '$1 == arch { print $2 }' "$arches_table")
    "$gnu-readelf" -d "$top/build/$1/mcuflash" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ' | sed 's/ $//'
}
arches=$(awk '!/^#/ { print $1 }' "$arches_table")
row() { printf '%-8s %-12s %-14s %-14s %s\n' "$@"; }

echo "mcuflash with each C library: stripped size, bytes (Release, tool only, $top/build)"
row "arch" "glibc" "musl dynamic" "musl static" "uClibc-ng static"
row "--------" "------------" "--------------" "--------------" "----------------"
for arch in $arches; do
    row "$arch" "$(size "glibc-$arch" "$arch")" "$(size "musl-$arch-dynamic" "$arch")" \
        "$(size "musl-$arch-static" "$arch")" "$(size "uclibc-$arch-static" "$arch")"
done
for arch in $arches; do
    [ -e "$top/build/musl-$arch-dynamic/mcuflash" ] || continue
    echo "NEEDED $arch: glibc $(needed "glibc-$arch" "$arch"); musl $(needed "musl-$arch-dynamic" "$arch")"
done
echo "glibc: Debian 12's own (amd64) or its cross compiler's; musl 1.2.3 from Debian's musl-dev; uClibc-ng 1.0.35"
echo "from Debian's uclibc-source, built single-threaded (cmake/toolchains/libc/uclibc/). Static builds carry their C library."

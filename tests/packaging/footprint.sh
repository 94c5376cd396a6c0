#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool alone (MCUFLASH_TOOL_ONLY), built as packagers build it, stays a
# device-sized binary: stripped at most 16 KiB, NEEDED libi2c and libc only.
# Debian passes the build type None with dpkg-buildflags' hardening; other
# packagers pass an empty type with their own flags, or Release/MinSizeRel.
#   footprint.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1
source=$2
work=$3
limit=16384
status=0
fail() { echo "FAIL: $*"; status=1; }

command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags is missing (dpkg-dev)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"

# case | CMAKE_BUILD_TYPE | flags: DEB_BUILD_MAINT_OPTIONS for dpkg-buildflags,
# "default" for its defaults, "none" for no flags at all
while IFS='|' read -r case type hardening; do
    case=$(echo $case)
    [ -n "$case" ] || continue
    type=$(echo $type)
    hardening=$(echo $hardening)
    build=$work/$case
    (
        unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS
        case $hardening in
        none) ;;
        default) eval "$(dpkg-buildflags --export=sh)" ;;
        *) eval "$(DEB_BUILD_MAINT_OPTIONS=$hardening dpkg-buildflags --export=sh)" ;;
        esac
        # CMake reads no CPPFLAGS: debhelper appends them to the compilers'
        # flags, and so must this (-D_FORTIFY_SOURCE=2 costs code).
        if [ -n "${CPPFLAGS:-}" ]; then
            CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
            export CFLAGS CXXFLAGS
        fi
        "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$type" \
            -DMCUFLASH_TOOL_ONLY=ON -DMCUFLASH_WERROR=ON &&
            "$cmake" --build "$build" -j 2
    ) >"$build.log" 2>&1 || { fail "$case: build failed: $(tail -20 "$build.log")"; continue; }

    [ ! -e "$build/sim" ] && [ ! -e "$build/tests" ] || fail "$case: more than the tool was configured"
    strip -o "$build/mcuflash.stripped" "$build/mcuflash"
    size=$(stat -c %s "$build/mcuflash.stripped")
    needed=$(readelf -d "$build/mcuflash" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    glibc=$(objdump -T "$build/mcuflash" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
    echo "$case: $size bytes stripped, NEEDED $needed, newest symbol version $glibc"
    [ "$size" -le $limit ] || fail "$case: $size bytes stripped, more than $limit"
    [ "$needed" = "libc.so.6 libi2c.so.0 " ] || fail "$case: NEEDED is $needed"
done <<'TABLE'
debian-none   | None       | hardening=+all
packager-empty|            | default
release       | Release    | none
minsizerel    | MinSizeRel | none
TABLE

# What the tool-only build installs for a device.
DESTDIR=$work/staged "$cmake" --install "$work/debian-none" --prefix /usr --component tool >/dev/null ||
    fail "install of the tool-only build failed"
staged=$(cd "$work/staged" 2>/dev/null && find . ! -type d | sort | tr '\n' ' ')
[ "$staged" = "./usr/sbin/mcuflash ./usr/share/man/man8/mcuflash.8 " ] ||
    fail "the tool-only build installs: $staged"

[ $status = 0 ] && echo "footprint: every packager's build type within $limit bytes"
exit $status

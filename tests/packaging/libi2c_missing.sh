#!/bin/sh
# SPDX-License-Identifier: MIT
# Configure stops at once, with one message naming libi2c and how to get it,
# when its header or library cannot be found; with both it finds them. The
# search is pointed at a made-up root (CMAKE_FIND_ROOT_PATH, mode ONLY) that
# holds nothing, the header alone, the library alone, or both; a cross build
# without the target's library is told where the target's comes from.
#   libi2c_missing.sh CMAKE SOURCE_DIR WORK_DIR
set -u
# shellcheck source=tests/packaging/configure_refusal.sh
. "$(dirname "$0")/configure_refusal.sh"

# case | files in the root | configure succeeds | what the message must name (+ for a space)
while IFS='|' read -r case files ok names; do
    case=$(echo $case)
    [ -n "$case" ] || continue
    root=$work/$case/root
    build=$work/$case/build
    mkdir -p "$root"
    for f in $files; do
        mkdir -p "$root/$(dirname "$f")"
        : >"$root/$f"
    done
    "$cmake" -S "$source" -B "$build" -DMCUFLASH_TOOL_ONLY=ON \
        -DCMAKE_FIND_ROOT_PATH="$root" \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        >"$work/$case/out.txt" 2>&1
    rc=$?
    if [ "$(echo $ok)" = yes ]; then
        [ $rc = 0 ] || fail "$case: configure failed: $(configure_text "$work/$case/out.txt")"
        grep -qx "I2C_LIBRARY:FILEPATH=$root/usr/lib/libi2c.so" "$build/CMakeCache.txt" ||
            fail "$case: I2C_LIBRARY is not the one in the root"
        grep -qx "I2C_INCLUDE_DIR:PATH=$root/usr/include" "$build/CMakeCache.txt" ||
            fail "$case: I2C_INCLUDE_DIR is not the one in the root"
        continue
    fi
    configure_refused "$case" "$work/$case/out.txt" "$build" $rc "mcuflash needs libi2c from i2c-tools" \
        "apt-get install libi2c-dev" "OpenWrt: the package libi2c" "Buildroot: BR2_PACKAGE_I2C_TOOLS=y" \
        "$(echo $names | tr '+' ' ')"
done <<'TABLE'
nothing      |                                           | no  | <i2c/smbus.h>+and+the+library
header only  | usr/include/i2c/smbus.h                   | no  | but+the+library+(libi2c.so)+cannot
library only | usr/lib/libi2c.so                         | no  | header+<i2c/smbus.h>+cannot
both         | usr/include/i2c/smbus.h usr/lib/libi2c.so | yes |
TABLE
# A cross build without the target's libi2c (no sysroot, no multiarch
# libi2c-dev:armhf) names the target's package and the script that unpacks
# it, not the host's package, which is there.
cross=$(command -v arm-linux-gnueabihf-g++ || :)
if [ -z "$cross" ] || dpkg-query -W -f '${Status}' libi2c-dev:armhf 2>/dev/null | grep -q 'ok installed'; then
    echo "armhf case left out: it needs g++-arm-linux-gnueabihf and no libi2c-dev:armhf installed"
else
    mkdir -p "$work/armhf"
    "$cmake" -S "$source" -B "$work/armhf/build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/armhf.cmake" \
        -DMCUFLASH_CROSS_SYSROOT="$work/armhf/no-sysroot" -DMCUFLASH_TOOL_ONLY=ON >"$work/armhf/out.txt" 2>&1
    configure_refused armhf "$work/armhf/out.txt" "$work/armhf/build" $? "mcuflash needs libi2c from i2c-tools" \
        "the library (libi2c.so) cannot" "scripts/cross.sh --build-only armhf" "libi2c-dev:armhf" \
        "dpkg --add-architecture armhf"
    case $(configure_text "$work/armhf/out.txt") in
    *"apt-get install libi2c-dev;"*) fail "armhf: the message offers the host's package" ;;
    esac
fi
[ $status = 0 ] && echo "libi2c check: all cases pass"
exit $status

#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages mcuflash and mcuflash-sim: built from a clean copy of
# the tree (build-deb/src; packages and logs in build-deb/) with their tests
# in the build, then lintian, the packaged tool's footprint, and the
# autopkgtest (in a throw-away Debian 12 root, scripts/testbed.sh: the
# packages are never installed on this machine). Each step a word; CTest
# runs the build as a step and the others as tests (tests/packaging).
# Installs what is missing; idempotent (each build starts from a new copy).
#
#   scripts/package.sh [build] [lintian] [footprint] [autopkgtest]   (default: all, in that order)
set -eu
cd "$(dirname "$0")/.."
tag=package
. scripts/lib.sh
root=$(pwd)
out=$root/build-deb
started=$(date +%s)
say() { echo "package: $* [$(($(date +%s) - started))s]"; }
[ $# -gt 0 ] || set -- build lintian footprint autopkgtest

# The tree as git has it, or, from a copy that is no checkout, every file
# but the build trees (tree_files, scripts/lib.sh).
package_build() {
    local jobs deb
    scripts/install_missing.sh package
    say "tools installed"
    rm -rf "$out"
    mkdir -p "$out/src"
    tree_files | tar --null --ignore-failed-read -T - -cf - | tar -C "$out/src" -xf -
    [ -e "$out/src/debian/changelog" ] || die "the copy of the tree in $out/src has no debian/changelog"
    jobs=$(job_count)
    (cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
        >"$out/build.log" 2>&1 || { tail -60 "$out/build.log"; echo "package: build failed, see $out/build.log" >&2; exit 1; }
    say "built $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
    sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/passed: \1 of \1 tests in the build/p' "$out/build.log"
    debs_named
    for deb in "$tool_deb" "$sim_deb"; do
        echo "=== dpkg -c $(basename "$deb")"
        dpkg -c "$deb"
    done
}

debs_named() {
    local arch version
    [ -e "$out/src/debian/changelog" ] || die "no packages built in $out: scripts/package.sh build"
    arch=$(dpkg --print-architecture)
    version=$(dpkg-parsechangelog -l "$out/src/debian/changelog" -S Version)
    tool_deb=$out/mcuflash_${version}_$arch.deb
    sim_deb=$out/mcuflash-sim_${version}_$arch.deb
    changes=$out/mcuflash_${version}_$arch.changes
}

package_lintian() {
    debs_named
    echo "=== lintian -I $(basename "$changes")"
    # lintian leaves its ELF tables (mldbm-elf-*) in TMPDIR: one of its own,
    # removed after it.
    rm -rf "$out/lintian-tmp"
    mkdir -p "$out/lintian-tmp"
    TMPDIR=$out/lintian-tmp lintian -I "$changes" 2>&1 | tee "$out/lintian.txt"
    rm -rf "$out/lintian-tmp"
    # Errors and warnings fail the run; a first upload closes no bug, which is fine.
    if grep -E '^[EW]: ' "$out/lintian.txt" | grep -v ' initial-upload-closes-no-bugs' >/dev/null; then
        echo "package: lintian reports errors or warnings" >&2
        exit 1
    fi
    echo "passed: lintian, no error or warning"
}

package_footprint() {
    local tool size needed glibc
    debs_named
    echo "=== footprint of the packaged mcuflash"
    rm -rf "$out/extract"
    dpkg-deb -x "$tool_deb" "$out/extract"
    tool=$out/extract/usr/sbin/mcuflash
    size=$(stat -c %s "$tool")
    needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    glibc=$(objdump -T "$tool" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tr '\n' ' ')
    echo "size $size bytes (stripped by dh_strip); NEEDED $needed; GLIBC versions $glibc"
    echo "depends: $(dpkg-deb -f "$tool_deb" Depends)"
    rm -rf "$out/extract"
    [ "$size" -le 16384 ] || { echo "package: mcuflash is $size bytes, over 16 KiB" >&2; exit 1; }
    [ "$needed" = "libc.so.6 libi2c.so.0 " ] || { echo "package: mcuflash needs $needed" >&2; exit 1; }
    echo "passed: footprint, $size bytes, NEEDED $needed"
}

package_autopkgtest() {
    local status=0
    debs_named
    echo "=== autopkgtest"
    as_root scripts/testbed.sh "$out/autopkgtest" "$tool_deb" "$sim_deb" "$out/src/" \
        >"$out/autopkgtest.log" 2>&1 || status=$?
    grep -E '^(ok|FAIL): ' "$out/autopkgtest/log" 2>/dev/null || true
    cat "$out/autopkgtest/summary" 2>/dev/null || tail -20 "$out/autopkgtest.log"
    [ $status = 0 ] || { echo "package: autopkgtest failed ($status), see $out/autopkgtest.log" >&2; exit 1; }
    echo "passed: $(grep -c ' PASS$' "$out/autopkgtest/summary") of $(wc -l <"$out/autopkgtest/summary") autopkgtests"
}

for step in "$@"; do
    case $step in
    build | lintian | footprint | autopkgtest) "package_$step" ;;
    *) die "no step '$step' (build, lintian, footprint, autopkgtest)" ;;
    esac
done
say "done: $* in $out"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages mcuflash and mcuflash-sim from a clean copy of
# the tree (build-deb/src; packages and logs in build-deb/), runs lintian
# and the autopkgtest (in a throw-away Debian 12 root, scripts/testbed.sh:
# the packages are never installed on this machine), and prints the
# packages' contents, lintian's output and the packaged tool's footprint.
# Installs what is missing; idempotent (each run starts from a new copy).
set -eu
cd "$(dirname "$0")/.."
tag=package
. scripts/lib.sh
root=$(pwd)
out=$root/build-deb
started=$(date +%s)
say() { echo "package: $* [$(($(date +%s) - started))s]"; }

scripts/install_missing.sh package
say "tools installed"

# The tree as git has it, or, from a copy that is no checkout, every file
# but the build trees (tree_files, scripts/lib.sh).
rm -rf "$out"
mkdir -p "$out/src"
tree_files | tar --null --ignore-failed-read -T - -cf - | tar -C "$out/src" -xf -
[ -e "$out/src/debian/changelog" ] || die "the copy of the tree in $out/src has no debian/changelog"

jobs=$(job_count)
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -60 "$out/build.log"; echo "package: build failed, see $out/build.log" >&2; exit 1; }
say "built $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
# Counts in the "passed: " form that scripts/stages.sh reports.
sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/passed: \1 of \1 tests in the build/p' "$out/build.log"

arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$out/src/debian/changelog" -S Version)
tool_deb=$out/mcuflash_${version}_$arch.deb
sim_deb=$out/mcuflash-sim_${version}_$arch.deb
changes=$out/mcuflash_${version}_$arch.changes

for deb in "$tool_deb" "$sim_deb"; do
    echo "=== dpkg -c $(basename "$deb")"
    dpkg -c "$deb"
done

echo "=== lintian -I $(basename "$changes")"
# lintian leaves its ELF tables (mldbm-elf-*) in TMPDIR: one of its own,
# removed after it.
mkdir -p "$out/lintian-tmp"
TMPDIR=$out/lintian-tmp lintian -I "$changes" 2>&1 | tee "$out/lintian.txt"
rm -rf "$out/lintian-tmp"
# Errors and warnings fail the run; a first upload closes no bug, which is fine.
if grep -E '^[EW]: ' "$out/lintian.txt" | grep -v ' initial-upload-closes-no-bugs' >/dev/null; then
    echo "package: lintian reports errors or warnings" >&2
    exit 1
fi
echo "passed: lintian, no error or warning"

echo "=== footprint of the packaged mcuflash"
rm -rf "$out/extract"
dpkg-deb -x "$tool_deb" "$out/extract"
tool=$out/extract/usr/sbin/mcuflash
size=$(stat -c %s "$tool")
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
glibc=$(objdump -T "$tool" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tr '\n' ' ')
echo "size $size bytes (stripped by dh_strip); NEEDED $needed; GLIBC versions $glibc"
echo "depends: $(dpkg-deb -f "$tool_deb" Depends)"
[ "$size" -le 16384 ] || { echo "package: mcuflash is $size bytes, over 16 KiB" >&2; exit 1; }
[ "$needed" = "libc.so.6 libi2c.so.0 " ] || { echo "package: mcuflash needs $needed" >&2; exit 1; }

echo "=== autopkgtest"
status=0
as_root scripts/testbed.sh "$out/autopkgtest" "$tool_deb" "$sim_deb" "$out/src/" \
    >"$out/autopkgtest.log" 2>&1 || status=$?
grep -E '^(ok|FAIL): ' "$out/autopkgtest/log" 2>/dev/null || true
cat "$out/autopkgtest/summary" 2>/dev/null || tail -20 "$out/autopkgtest.log"
[ $status = 0 ] || { echo "package: autopkgtest failed ($status), see $out/autopkgtest.log" >&2; exit 1; }
echo "passed: $(grep -c ' PASS$' "$out/autopkgtest/summary") of $(wc -l <"$out/autopkgtest/summary") autopkgtests"

say "done: packages, lintian and autopkgtest in $out"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs autopkgtest in a throw-away Debian 12 root, never on this machine:
# the machine's dpkg, its locks, its apt configuration and its /usr stay
# out of it. The root is a fresh copy of a minimal one that mmdebstrap
# makes from the machine's apt sources (variant apt, and apt-utils, whose
# apt-ftparchive autopkgtest publishes the packages under test with),
# entered through autopkgtest's chroot back end, in a mount namespace of
# its own (proc, a devpts of its own) that goes when autopkgtest ends.
# autopkgtest -U reads the archive's lists there first, so a kept root is
# never behind the archive's lists.
#
#   scripts/testbed.sh OUTPUT_DIR AUTOPKGTEST_ARGUMENT...
#
# Of autopkgtest's back ends in Debian 12, this is the one that runs here
# as root with nothing added to the machine: unshare wants the user's
# subordinate ids in /etc/subuid, schroot its configuration under /etc,
# lxc, lxd, docker and podman a daemon or a container store, qemu an image
# built with vmdb2, and apt under TCG is slow.
#
# The minimal root is kept, one for the machine, as a tarball in
# ${XDG_CACHE_HOME:-~/.cache}/mcuflash/testbed/, named by what makes it
# (mmdebstrap's version and options, the apt sources), made afresh when
# missing or $base_days days old, under a lock that every checkout takes.
# Each run unpacks it under $TMPDIR and removes the copy after. Root only
# (chroot, mount).
set -eu
cd "$(dirname "$0")/.."
tag=testbed
. scripts/lib.sh
[ $# -ge 2 ] || die "usage: scripts/testbed.sh OUTPUT_DIR AUTOPKGTEST_ARGUMENT..."
[ "$(id -u)" = 0 ] || die "needs root (chroot, mount)"
out=$1
shift

base_days=7
options="--variant=apt --include=apt-utils"
sources=$(apt_sources)
[ -n "$sources" ] || die "this machine has no apt sources"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/mcuflash/testbed
# shellcheck disable=SC2086 # a list of files
key=$({ dpkg-query -W -f '${Version}\n' mmdebstrap; echo "$options"; cat $sources; } | cksum | cut -d' ' -f1)
arch=$(dpkg --print-architecture)
base=$cache/bookworm-$arch-$key.tar

base_fresh() {
    [ -s "$base" ] && [ -z "$(find "$base" -mtime +$((base_days - 1)))" ]
}
# Written whole, then renamed; the bases it replaces go with it.
base_made() {
    local new="$cache/new-$$.tar" log="$cache/new-$$.log" started
    started=$(date +%s)
    # What a maker that was stopped left: no other runs now.
    rm -f "$cache"/new-*
    echo "$tag: making the minimal root (mmdebstrap $options)"
    # Its own mount namespace: a mount of its setup never outlives it.
    # shellcheck disable=SC2086 # options and files are words
    if ! unshare --mount --propagation private \
        mmdebstrap $options --format=tar bookworm "$new" $sources >"$log" 2>&1; then
        tail -30 "$log" >&2
        rm -f "$new" "$log"
        die "mmdebstrap failed"
    fi
    rm -f "$log" "$cache/bookworm-$arch-"*.tar
    mv "$new" "$base"
    echo "$tag: minimal root made in $(($(date +%s) - started))s ($(du -m "$base" | cut -f1) MB)"
}

mkdir -p "$cache"
# Readers share the lock, so a root being unpacked is never replaced; a
# maker holds it alone (flock converts, so the test is made again).
exec 9>>"$cache/lock"
flock -w "$apt_wait_limit" -s 9 || die "another checkout held $cache/lock for ${apt_wait_limit}s"
if ! base_fresh; then
    flock -w "$apt_wait_limit" -x 9 || die "another checkout held $cache/lock for ${apt_wait_limit}s"
    base_fresh || base_made
    flock -s 9
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/mcuflash-testbed.XXXXXX")
# What the test left running in the root, then the root itself; a root
# with something still mounted in it (in this namespace) stays.
remove_root() {
    processes_in_root_stopped "$root" "$tag"
    if awk -v r="$root" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        die "something is still mounted in $root: not removing it"
    fi
    rm -rf --one-file-system "$root"
}
trap remove_root EXIT
trap 'exit 1' INT TERM HUP
tar -C "$root" -xf "$base"
flock -u 9
exec 9>&-
# The resolver of now, and the caller's TMPDIR, which autopkgtest hands to
# the commands it runs in the root.
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root${TMPDIR:-/tmp}"
chmod 1777 "$root${TMPDIR:-/tmp}"

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private sh -ec '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    exec "$@"
' testbed "$root" autopkgtest -U --output-dir "$out" "$@" -- chroot "$root"

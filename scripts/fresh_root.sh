#!/bin/sh
# SPDX-License-Identifier: MIT
# The fresh-root check: a throw-away Debian 12 root made by Debian's
# mmdebstrap (variant apt: nothing but apt and the essential packages) from
# this machine's own apt sources, a clean export of the checkout in it
# (/root/mcuflash: the files git knows, as they are now), and there the
# README's first block run line by line exactly as written, as root, each
# line timed. A developer's machine has everything installed already; this
# shows what a fresh machine lacks. Needs root; the root is removed after.
#
#   scripts/fresh_root.sh [--cores N] [--keep] [COMMAND...]
#
# COMMAND... (instead of the README's block) runs in the same way, each
# argument a command line: scripts/fresh_root.sh 'CI=true bash .ci/run'.
# --cores N pins the commands to the first N cores (a small machine's
# nproc); --keep leaves the root in build-fresh-root/root.
# Only Debian's .deb files are kept between roots (FRESH_ROOT_CACHE, default
# /var/cache/mcuflash-fresh-root), never an installed state. Logs (each
# command's, and the test command's stages) in build-fresh-root/logs/.
# Exit status: 0 when every command passed, 1 when one failed, 2 when the
# root could not be made.
set -eu
cd "$(dirname "$0")/.."
tag=fresh-root
. scripts/lib.sh
checkout=$(pwd)
cores=""
keep=false
while [ $# -gt 0 ]; do
    case $1 in
    --cores) [ $# -ge 2 ] || die "--cores needs a number"; cores=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    --) shift; break ;;
    -*) die "usage: scripts/fresh_root.sh [--cores N] [--keep] [COMMAND...]" ;;
    *) break ;;
    esac
done
[ "$(id -u)" = 0 ] || die "needs root (mmdebstrap's root mode, mount, chroot)"

# The README's first block, one command line a line.
if [ $# -eq 0 ]; then
    commands=$(awk '/^```/ { if (on) exit; on = 1; next } on' README.md)
    [ -n "$commands" ] || die "no command block at the top of README.md"
else
    commands=$(printf '%s\n' "$@")
fi

work=$checkout/build-fresh-root
root=$work/root
logs=$work/logs
cache=${FRESH_ROOT_CACHE:-/var/cache/mcuflash-fresh-root}
src=/root/mcuflash

# Refuses to remove a root that still has something mounted in it (a
# bind-mounted /dev would lose the host's device nodes).
remove_root() {
    [ -e "$root" ] || return 0
    if awk -v r="$root" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        die "something is still mounted in $root: not removing it"
    fi
    rm -rf --one-file-system "$root"
}
# What the commands left running in the root (a QEMU, a responder).
stop_leftovers() { processes_in_root_stopped "$root" "$tag"; }

scripts/install_missing.sh fresh-root || { die_status=2 die "cannot install mmdebstrap"; }
remove_root
rm -rf "$logs"
mkdir -p "$logs" "$cache"
trap 'stop_leftovers; $keep || remove_root' EXIT
trap 'exit 1' INT TERM HUP

# The machine's own apt sources, as apt reads them.
sources=$(apt_sources)
[ -n "$sources" ] || die "this machine has no apt sources"

echo "$tag: making a Debian 12 root in $root (mmdebstrap, variant apt; .deb cache $cache)"
started=$(date +%s)
# shellcheck disable=SC2086 # a list of files
mmdebstrap --variant=apt --skip=download/empty \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
    --setup-hook="sync-in $cache /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives $cache" \
    bookworm "$root" $sources >"$logs/mmdebstrap.log" 2>&1 ||
    { tail -30 "$logs/mmdebstrap.log" >&2; die_status=2 die "mmdebstrap failed (see $logs/mmdebstrap.log)"; }
root_seconds=$(($(date +%s) - started))
root_size=$(du -sm "$root" | cut -f1)
echo "$tag: root made in ${root_seconds}s, ${root_size} MB"

mkdir -p "$root$src"
tree_files | tar --null --ignore-failed-read -T - -cf - | tar -C "$root$src" -xf -
[ -e "$root$src/README.md" ] || { die_status=2 die "the export of the checkout is empty"; }

# Entered as a machine would be: the root bound onto itself (so that / is a
# mount point there, as unshare --propagation wants), the kernel's file
# systems and the host's /dev, the .deb cache, all in a mount namespace of
# its own that goes when the commands end. Each line runs as root with a
# login's plain environment.
pin=""
[ -z "$cores" ] || pin="taskset -c 0-$((cores - 1))"
enter() { # COMMAND_LINE
    # shellcheck disable=SC2016,SC2086 # expanded by the inner shell; pin is words
    unshare --mount --propagation private sh -c '
        set -e
        root=$1 cache=$2
        shift 2
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount --bind "$cache" "$root/var/cache/apt/archives"
        exec chroot "$root" "$@"
    ' enter "$root" "$cache" $pin env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd $src && $1" </dev/null
}

failed=0
summary=""
n=0
while IFS= read -r line; do
    case $line in "" | "#"*) continue ;; esac
    n=$((n + 1))
    echo "$tag: [$n] $line"
    started=$(date +%s)
    {
        status=0
        enter "$line" || status=$?
        echo "$status" >"$logs/command-$n.status"
    } 2>&1 | tee "$logs/command-$n.log"
    status=$(cat "$logs/command-$n.status")
    summary="$summary
$tag: [$n] $line: status $status, $(($(date +%s) - started))s"
    [ "$status" = 0 ] || failed=$((failed + 1))
    stop_leftovers
done <<EOF
$commands
EOF
[ ! -d "$root$src/build-test/Testing/Temporary" ] || cp -r "$root$src/build-test/Testing/Temporary" "$logs/ctest"
echo "=== $tag: Debian 12 root made in ${root_seconds}s (${root_size} MB), $(du -sm "$root" | cut -f1) MB at the end$summary"
echo "$tag: $((n - failed)) passed, $failed failed"
[ "$failed" = 0 ]

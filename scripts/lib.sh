# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Helpers the project's scripts share; sourced, after `cd` to the checkout:
#
#   die MESSAGE...            MESSAGE on stderr, then exit $die_status (1)
#   as_root COMMAND...        COMMAND as root (itself when root, else sudo)
#   job_count                 how many jobs one build starts
#   guest_slots               how many virtual-device guests CTest boots at once
#   test_jobs                 how many jobs the test command's CTest run has
#   arch_field ARCH COLUMN    a fact from cmake/toolchains/arches.txt
#   arch_names [COLUMN]       its architectures (those that have COLUMN)
#   apt_get ARGS...           apt-get, waiting for the machine's apt locks
#   apt_cache ARGS...         apt-cache's answer, asked once a test command
#   apt_serial COMMAND...     COMMAND while no other apt call of ours runs
#   apt_waiting PROGRAM ARGS  apt-get or dpkg as root, run again while a lock
#                             of the machine's holds it (inside apt_serial)
#   apt_sources               the machine's apt source files, as apt reads them
#   unpack_deb PACKAGE DIR    PACKAGE (name[:arch]) downloaded, unpacked in DIR
#   cross_sysroot ARCH        the target's libraries, unpacked (prints its path)
#   tree_files                the checkout's files, NUL-separated
#   skips_said TREE           "skipped: TEST: REASON" for each test of CTest's
#                             last run in TREE that skipped, in the test's words
#
# Messages start with $tag (the script's name unless it sets another).
tag=${tag:-$(basename "$0" .sh)}
die_status=${die_status:-1}

die() {
    echo "$tag: $*" >&2
    exit "$die_status"
}

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        # sudo starts from a clean environment: the test command's own
        # temporary folder and marker (scripts/leftovers.sh) go along.
        sudo env TMPDIR="${TMPDIR:-/tmp}" MCUFLASH_TEST_RUN="${MCUFLASH_TEST_RUN:-}" "$@"
    else
        die "needs root (or sudo) for: $*"
    fi
}

# The jobs one build starts: the cores when it runs alone, and inside a
# CTest step its share, which CTest hands it as CMAKE_BUILD_PARALLEL_LEVEL.
job_count() {
    echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

# How many guests CTest boots at once (the "guests" resource, tests/vm): a
# guest under QEMU's TCG keeps at most a core busy, about half of one most
# of the time (a flash is mostly the boot loaders' real waits), and CTest
# holds one of its jobs for each; so one for every core, two on the
# smallest machines, and no more than a GiB of memory each (QEMU's 512 MiB
# and the host's side).
guest_slots() {
    local slots memory
    slots=$(nproc)
    [ "$slots" -ge 2 ] || slots=2
    memory=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
    [ "$memory" -ge "$slots" ] || slots=$memory
    [ "$slots" -ge 1 ] || slots=1
    echo "$slots"
}

# A core for each job, and as a guest keeps about half a core busy and
# holds a job, one more job for every two guests.
test_jobs() {
    echo $(($(nproc) + $(guest_slots) / 2))
}

# The columns are named by the table's header line ("# arch gnu-triplet ...").
arch_table=cmake/toolchains/arches.txt
arch_field() { # ARCH COLUMN
    local value
    value=$(awk -v arch="$1" -v column="$2" '
        $1 == "#" && $2 == "arch" { for (i = 2; i <= NF; i++) if ($i == column) n = i - 1 }
        $1 == arch && n { print $n; exit }' "$arch_table")
    [ -n "$value" ] || die "no $2 for architecture '$1' in $arch_table"
    echo "$value"
}
# Every architecture, or those that have COLUMN.
arch_names() { # [COLUMN]
    local arch
    for arch in $(awk '$1 !~ /^#/ && NF { print $1 }' "$arch_table"); do
        [ -z "${1:-}" ] || [ "$(arch_field "$arch" "$1")" != - ] && echo "$arch"
    done
}

# --- apt ----------------------------------------------------------------------
# apt and dpkg take their locks with fcntl, which flock(1) never sees: waiting
# for another apt user on the machine (apt-daily, another checkout) is up to
# apt itself. apt-get waits for dpkg's locks through DPkg::Lock::Timeout; the
# lists lock of "apt-get update" (and the archives lock) never waits, nor
# does dpkg itself, so a call that fails on a lock is run again until
# apt_wait_limit.
apt_wait_limit=900
# apt waits this long for dpkg's locks itself, quietly; past it, the loop
# below says what holds them and runs apt again.
apt_lock_timeout=10
apt_lock_file=/run/lock/mcuflash-apt.lock
[ -d /run/lock ] && [ -w /run/lock ] || apt_lock_file=/tmp/mcuflash-apt.lock

# Our own calls go one at a time, across every checkout on the machine: a
# download must not meet another's install, nor one install another's
# half-written lists.
apt_serial() { # COMMAND...
    (
        if ! flock -n 9; then
            echo "$tag: waiting for another apt call of this project (lock $apt_lock_file)" >&2
            flock -w "$apt_wait_limit" 9 || die "apt calls of this project held $apt_lock_file for ${apt_wait_limit}s"
        fi
        "$@"
    ) 9>>"$apt_lock_file"
}

apt_get() { # ARGS...
    apt_serial apt_waiting apt-get "$@"
}

# PROGRAM (apt-get or dpkg) as root, run again while it fails on a lock.
apt_waiting() { # PROGRAM ARGS...
    local program=$1 log status deadline lock run=as_root
    shift
    deadline=$(($(date +%s) + apt_wait_limit))
    # A download needs no root, and as root wants root as apt's sandbox
    # user, which can write into the caller's folder.
    if [ "$program" = apt-get ] && [ "$1" = download ]; then
        run=""
        [ "$(id -u)" = 0 ] && set -- -o APT::Sandbox::User=root "$@"
    fi
    log=$(mktemp)
    while :; do
        status=0
        if [ "$program" = apt-get ]; then
            $run env DEBIAN_FRONTEND=noninteractive \
                apt-get -o DPkg::Lock::Timeout="$apt_lock_timeout" "$@" 2>"$log" || status=$?
        else
            $run "$program" "$@" 2>"$log" || status=$?
        fi
        # apt: "E: Could not get lock /var/lib/apt/lists/lock. It is held by
        # process 5695 (apt-get)"; dpkg: "dpkg: error: dpkg frontend lock was
        # locked by another process with pid 5695"; past DPkg::Lock::Timeout, "E:
        # Unable to acquire the dpkg frontend lock (...), is another process using it?".
        lock=$(grep -E 'Could not get lock|Unable to acquire the dpkg|lock (is|was) locked by another process|database is locked' "$log" | head -1)
        if [ "$status" = 0 ] || [ -z "$lock" ] || [ "$(date +%s)" -ge "$deadline" ]; then
            break
        fi
        echo "$tag: waiting for a lock of apt's or dpkg's: $lock" >&2
        sleep 5
    done
    # Warnings too: a failure is never hidden.
    cat "$log" >&2
    rm -f "$log"
    [ "$status" = 0 ] || echo "$tag: $program $* failed (status $status)" >&2
    return "$status"
}

# Reading apt's lists takes seconds on a machine without apt's binary
# cache, and the virtual device asks the same questions on every boot: in
# the test command, after its install step (which names the folder
# MCUFLASH_APT_ANSWERS), each question is put to apt-cache once.
apt_cache() { # ARGS...
    local file
    if [ -z "${MCUFLASH_APT_ANSWERS:-}" ]; then
        apt-cache "$@"
        return
    fi
    file=$MCUFLASH_APT_ANSWERS/$(echo "$*" | tr -c 'A-Za-z0-9.:+-' _)
    if [ ! -e "$file" ]; then
        apt-cache "$@" >"$file.$$" || { rm -f "$file.$$"; return 1; }
        mv "$file.$$" "$file"
    fi
    cat "$file"
}

# The files apt reads its sources from (what mmdebstrap makes a root from).
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        if [ -s "$file" ]; then echo "$file"; fi
    done
}

# Downloaded by apt (the version its lists name), unpacked, never installed.
unpack_deb() { # PACKAGE DIR
    rm -rf "$2/download"
    mkdir -p "$2/download"
    (cd "$2/download" && apt_get download -qq "$1") || die "cannot download $1"
    dpkg-deb -x "$2"/download/*.deb "$2" || die "cannot unpack $1"
    rm -rf "$2/download"
}

# A target's libraries beside the cross compiler's C library: the target's
# own packages unpacked into build-cross-sysroot/ARCH, never installed, so
# they need not match the host's libc6 version (as Multi-Arch packages do;
# the archive does not carry every libc6 version for every architecture).
# lib/ is the cross compiler's C library, so that qemu-user's -L finds
# the dynamic loader, the C library and these in one tree.
sysroot_packages="libi2c0 libi2c-dev libgtest-dev"
cross_sysroot() { # ARCH
    local dir triplet package
    dir=$(pwd)/build-cross-sysroot/$1
    triplet=$(arch_field "$1" gnu-triplet)
    mkdir -p build-cross-sysroot
    # Made by one at a time: the builds and the guest image of a target want it.
    (
        flock 9
        if [ "$(cat "$dir/ready" 2>/dev/null)" != "$sysroot_packages" ]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            for package in $sysroot_packages; do
                unpack_deb "$package:$1" "$dir" >&2
            done
            [ -d "/usr/$triplet/lib" ] || die "no /usr/$triplet/lib: is g++-$triplet installed?"
            ln -s "/usr/$triplet/lib" "$dir/lib"
            echo "$sysroot_packages" >"$dir/ready"
        fi
    ) 9>"build-cross-sysroot/.lock-$1"
    [ "$(cat "$dir/ready" 2>/dev/null)" = "$sysroot_packages" ] || die "no sysroot for $1 in $dir"
    echo "$dir"
}

# The files git knows, committed or not (ignored ones, the build trees, stay
# out); from a copy that is no git checkout, every file but the build trees.
tree_files() {
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . \( -path './build*' -o -name .git \) -prune -o \( -type f -o -type l \) -print0 |
            sed -z 's|^\./||'
    fi
}

# GoogleTest's GTEST_SKIP() prints "FILE:LINE: Skipped", then its message.
skips_said() { # TREE
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } reason { print "skipped: " name ": " $0; reason = 0 }
         /: Skipped$/ { reason = 1 }' "$1/Testing/Temporary/LastTest.log"
}

# Kills what runs with ROOT as its root directory (what a command in a
# throw-away root left running), saying so under TAG.
processes_in_root_stopped() { # ROOT TAG
    local link pid
    for link in /proc/[0-9]*/root; do
        [ "$(readlink "$link" 2>/dev/null)" = "$1" ] || continue
        pid=${link#/proc/}
        pid=${pid%/root}
        echo "$2: stopping process $pid, left running in the root" >&2
        kill -KILL "$pid" 2>/dev/null || true
    done
}

# SPDX-License-Identifier: MIT
# shellcheck shell=dash # sourced; "local" is dash's and bash's
# What a run leaves on the machine, checked at its end, so that the test
# command leaves the machine as it found it. Sourced after scripts/lib.sh,
# in the checkout:
#
#   leftovers_begin   gives the run a folder of its own (TMPDIR is in it),
#                     a marker in its environment (MCUFLASH_TEST_RUN), and
#                     notes the mounts and loop devices there are now
#   leftovers_end     names each thing of the run that remains: a file in
#                     its TMPDIR, a process, a mount or a loop device; then
#                     stops, unmounts, detaches and removes them; status 1
#                     when it named one. Once only; later calls do nothing.
#
# The machine is shared: what was there before, and what other processes
# make meanwhile, is not the run's. A process is the run's when its
# environment holds the marker (every program the run starts inherits it)
# or its root is in the run's folder (a testbed); a mount or a loop device
# when it is new and its mount point, source or backing file is in the
# checkout or the run's folder. A process that drops its environment and
# leaves the run's tree is out of its sight.

leftovers_begin() {
    leftovers_tree=$(pwd -P)
    leftovers_dir=$(mktemp -d "${TMPDIR:-/tmp}/mcuflash-run.XXXXXX")
    mkdir "$leftovers_dir/tmp"
    leftovers_mounts >"$leftovers_dir/mounts"
    leftovers_loops >"$leftovers_dir/loops"
    TMPDIR=$leftovers_dir/tmp
    MCUFLASH_TEST_RUN=${leftovers_dir##*/}
    export TMPDIR MCUFLASH_TEST_RUN
}

# Mount ID, mount point, root and source; one mount a line.
leftovers_mounts() {
    awk '{ for (i = 7; $i != "-"; i++) ; print $1, $5, $4, $(i + 2) }' /proc/self/mountinfo
}
# Loop device and backing file; one a line.
leftovers_loops() {
    losetup --list --noheadings --raw --output NAME,BACK-FILE 2>/dev/null | sed 's/ (deleted)$//' || true
}

# Whether PATH is in the checkout or the run's folder.
leftovers_ours() { # PATH
    case $1 in
    "$leftovers_tree" | "$leftovers_tree"/* | "$leftovers_dir" | "$leftovers_dir"/*) return 0 ;;
    *) return 1 ;;
    esac
}

# The run's processes, one PID a line: every process there is now (this
# shell aside, whose children have all ended) that carries the marker or
# has its root in the run's folder.
leftovers_processes() {
    local link pid
    for link in /proc/[0-9]*/root; do
        pid=${link#/proc/}
        pid=${pid%/root}
        [ "$pid" != "$$" ] || continue
        grep -qzx "MCUFLASH_TEST_RUN=$MCUFLASH_TEST_RUN" "/proc/$pid/environ" 2>/dev/null ||
            case $(readlink "$link" 2>/dev/null) in "$leftovers_dir"/*) ;; *) continue ;; esac
        if leftovers_running "$pid"; then echo "$pid"; fi
    done
}

# Whether the process runs (a zombie is only its parent's to reap).
leftovers_running() { # PID
    [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# Whether a process of those listed on standard input still runs.
leftovers_alive() {
    local pid
    while read -r pid; do
        if leftovers_running "$pid"; then return 0; fi
    done
    return 1
}

leftovers_end() {
    local found=0 line pid point source root name file list
    [ -n "${leftovers_dir:-}" ] && [ -d "$leftovers_dir" ] || return 0
    list=$leftovers_dir/found
    # Processes: named, asked to end, then killed.
    leftovers_processes >"$list.processes"
    while read -r pid; do
        echo "leftover: process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)"
        found=$((found + 1))
    done <"$list.processes"
    if [ -s "$list.processes" ]; then
        # shellcheck disable=SC2046 # PIDs
        kill -TERM $(cat "$list.processes") 2>/dev/null || true
        leftovers_wait=50
        while [ "$leftovers_wait" -gt 0 ] && leftovers_alive <"$list.processes"; do
            sleep 0.1
            leftovers_wait=$((leftovers_wait - 1))
        done
        # shellcheck disable=SC2046 # PIDs
        kill -KILL $(cat "$list.processes") 2>/dev/null || true
    fi
    # Mounts: new, and the checkout's or the run's; the deepest first.
    leftovers_mounts | while read -r line; do
        # shellcheck disable=SC2086 # four fields
        set -- $line
        grep -q "^$1 " "$leftovers_dir/mounts" && continue
        leftovers_ours "$2" || leftovers_ours "$3" || leftovers_ours "$4" || continue
        echo "$2 $4"
    done | sort -r >"$list.mounts"
    while read -r point source; do
        echo "leftover: mount $point ($source)"
        found=$((found + 1))
        umount -l "$point" 2>/dev/null || echo "leftovers: cannot unmount $point" >&2
    done <"$list.mounts"
    # Loop devices: new, backed by a file of the checkout's or the run's.
    leftovers_loops | while read -r name file; do
        grep -qxF "$name $file" "$leftovers_dir/loops" && continue
        if leftovers_ours "$file"; then echo "$name $file"; fi
    done >"$list.loops"
    while read -r name file; do
        echo "leftover: loop device $name ($file)"
        found=$((found + 1))
        losetup -d "$name" 2>/dev/null || echo "leftovers: cannot detach $name" >&2
    done <"$list.loops"
    # Files and folders in the run's TMPDIR.
    for file in "$leftovers_dir"/tmp/* "$leftovers_dir"/tmp/.[!.]*; do
        [ -e "$file" ] || [ -L "$file" ] || continue
        echo "leftover: file $file"
        found=$((found + 1))
    done
    root=$leftovers_dir
    leftovers_dir=""
    if awk -v r="$root" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "leftovers: something is still mounted in $root: not removing it" >&2
        found=$((found + 1))
    else
        rm -rf --one-file-system "$root"
    fi
    if [ "$found" = 0 ]; then
        echo "passed: leftovers: no file, process, mount or loop device of the run remains"
    else
        echo "FAILED: leftovers: the run left $found (named above, now removed)"
        return 1
    fi
}

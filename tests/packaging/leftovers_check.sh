#!/bin/bash
# SPDX-License-Identifier: MIT
# The test command's end check (scripts/leftovers.sh) names each kind of
# thing a run leaves, fails the run for it and removes it: a file or folder
# in the run's TMPDIR, a process (detached or not, found by the run's
# marker; or by its root in the run's folder, with an empty environment),
# and, as root, a mount and a loop device in the run's folder. A run that
# leaves nothing passes, and so does one beside which another process makes
# a file in the machine's temporary folder or keeps running.
#   leftovers_check.sh SOURCE_DIR WORK_DIR
set -u
source=$1
work=$2
# shellcheck disable=SC2034 # the folder checks.sh reads files in
out=$work
# shellcheck source=tests/support/checks.sh
. "$source/tests/support/checks.sh"
rm -rf "$work"
mkdir -p "$work"
root_only="mount loop chrooted"

# When process PID started (clock ticks after boot): with the PID, what
# names that process, not another that the PID was given to since, as a
# busy machine does within seconds.
started_at() { # PID
    sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

# The case's FAULT run between leftovers_begin and leftovers_end in the
# source tree: its report in NAME.out, the check's status in NAME.status,
# what FAULT notes (a PID, a path) in NAME.noted.
run_case() { # NAME FAULT
    (
        cd "$source" || exit 2
        . scripts/lib.sh
        . scripts/leftovers.sh
        # NAME PID WORD: notes a background process once it runs WORD (the
        # check must not meet the shell's fork before it is that program).
        noted() {
            local waited=0
            until tr '\0' ' ' <"/proc/$2/cmdline" 2>/dev/null | grep -q "$3"; do
                [ $waited -lt 100 ] && [ -e "/proc/$2" ] || break
                sleep 0.1
                waited=$((waited + 1))
            done
            echo "$2 $(started_at "$2")" >"$work/$1.noted"
        }
        note() { echo "$2" >"$work/$1.noted"; }
        leftovers_begin
        eval "$2"
        leftovers_end
    ) >"$work/$1.out" 2>&1 </dev/null
    echo $? >"$work/$1.status"
}

# The machine's temporary folder of this test's caller: not the run's.
# shellcheck disable=SC2034 # the table's
outside=${TMPDIR:-/tmp}
# Started before the run, so not of it.
sleep 300 &
other=$!
trap 'kill $other 2>/dev/null' EXIT

# name | the fault | a line the report must have (ERE) | status
while IFS='|' read -r name fault line status; do
    name=$(echo $name)
    [ -n "$name" ] || continue
    if [ "$(id -u)" != 0 ] && [[ " $root_only " == *" $name "* ]]; then
        echo "skip: $name: needs root"
        continue
    fi
    run_case "$name" "$fault"
    expect_value "$name: status" "$(cat "$work/$name.status")" "$(echo $status)"
    expect_line "$name: named" "$name.out" "$(echo $line)"
done <<'TABLE'
clean    | :                                                                 | ^passed: leftovers:                                        | 0
file     | echo x >"$TMPDIR/left.txt"                                        | ^leftover: file .*/tmp/left\.txt$                          | 1
folder   | mkdir -m 700 "$TMPDIR/runtime-root"                               | ^leftover: file .*/tmp/runtime-root$                       | 1
process  | sleep 300 & noted process $! '^sleep'                            | ^leftover: process [0-9]+: sleep 300 $                     | 1
detached | setsid sleep 301 </dev/null & noted detached $! '^sleep'         | ^leftover: process [0-9]+: sleep 301 $                     | 1
others   | echo x >"$outside/mcuflash-other.$$"; note others "$outside/mcuflash-other.$$" | ^passed: leftovers:                          | 0
mount    | mkdir "$TMPDIR/mnt" && mount -t tmpfs tmpfs "$TMPDIR/mnt" && note mount "$TMPDIR/mnt" | ^leftover: mount .*/tmp/mnt \(tmpfs\)$ | 1
loop     | truncate -s 1M "$leftovers_dir/disk" && losetup -f "$leftovers_dir/disk" && note loop "$leftovers_dir/disk" | ^leftover: loop device /dev/loop[0-9]+ \(.*/disk\)$ | 1
chrooted | mkdir "$TMPDIR/root" && cp /bin/busybox "$TMPDIR/root/" && { env -i /usr/sbin/chroot "$TMPDIR/root" /busybox sleep 302 & noted chrooted $! '^/busybox'; } | ^leftover: process [0-9]+: /busybox sleep 302 $ | 1
TABLE

# What the check named is gone; what is not the run's stays.
for name in process detached chrooted; do
    [ -e "$work/$name.noted" ] || continue
    read -r pid start <"$work/$name.noted"
    if [ -n "$start" ] && [ "$(started_at "$pid")" = "$start" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null; then
        fail "$name: still running after the check" "$(tr '\0' ' ' <"/proc/$pid/cmdline")"
    else
        pass
    fi
done
if [ -e "$work/mount.noted" ]; then
    point=$(cat "$work/mount.noted")
    if awk -v p="$point" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        fail "mount: still mounted after the check" "$point"
        umount -l "$point"
    else
        pass
    fi
fi
if [ -e "$work/loop.noted" ]; then
    disk=$(cat "$work/loop.noted")
    device=$(losetup --noheadings --output NAME --associated "$disk" 2>/dev/null)
    if [ -n "$device" ]; then
        fail "loop: still attached after the check" "$device"
        losetup -d "$device"
    else
        pass
    fi
fi
for name in clean file folder process mount loop; do
    [ -e "$work/$name.out" ] || continue
    expect_no_line "$name: the run's folder is removed" "$name.out" 'not removing'
done
if [ -e "$work/others.noted" ]; then
    file=$(cat "$work/others.noted")
    expect_value "others: another's file stays" "$(cat "$file" 2>/dev/null)" x
    rm -f "$file"
fi
expect_value "others: another's process still runs" "$(kill -0 "$other" 2>/dev/null && echo running)" running
finish

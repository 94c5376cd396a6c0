#!/bin/sh
# SPDX-License-Identifier: MIT
# How long the test command takes as CI runs it (CI=true bash .ci/run, in a
# fresh clone of this checkout's commit under TMPDIR, removed after), and
# how long each of its tests, against its goals; writes the figures into
# doc/measured.md (bench/test_times.py). A measurement for a quiet machine
# (but the loaded runs), not a test.
#
#   bench/test_command.sh RUN...    (default: cold warm two-cores loaded dpkg-lock write)
#     cold        15 cores: every cache empty but apt's (a compiler cache and a
#                 user's cache folder of its own: sysroots, the testbed's root)
#     warm        the machine's caches, as the cold run left them
#     two-cores   the same, pinned to two cores (taskset -c 0,1)
#     loaded      twice in a row: the machine loaded to some three times its
#                 cores beside it, by a second clone's test command and
#                 stress-ng's CPU workers, three for every two cores (two a
#                 core made a mean load of four times the cores, five at most)
#     dpkg-lock   warm, while another process holds dpkg's locks for a
#                 minute from a random moment of its first four (as root)
#     write       doc/measured.md's tables from the runs' records
#
# Records in build-bench/test-command/: RUN.record (seconds, status, the
# load average's least, mean and most, sampled every 10 s), and the run's
# CTest results (RUN.junit.xml) and test properties (RUN.tests.json).
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
records=$root/build-bench/test-command
mkdir -p "$records"
commit=$(git rev-parse HEAD)
[ $# -gt 0 ] || set -- cold warm two-cores loaded dpkg-lock write
scratch=$(mktemp -d "${TMPDIR:-/tmp}/test-command.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A clone of this commit (committed work only: CI's view).
cloned() { # DIR
    git clone -q "$root" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# The load average every 10 s into FILE, until the pid in FILE.pid is killed.
load_sampled() { # FILE
    (while :; do cut -d' ' -f1 /proc/loadavg >>"$1"; sleep 10; done) &
    echo $! >"$1.pid"
}
load_stopped() { # FILE: "least mean most"
    kill "$(cat "$1.pid")" 2>/dev/null || true
    awk 'NR == 1 || $1 < min { min = $1 } NR == 1 || $1 > max { max = $1 } { sum += $1 }
         END { printf "%s %.1f %s\n", min, sum / NR, max }' "$1"
}

# The test command in a new clone; PREFIX (env settings, taskset) before it.
# The record and CTest's own files go to $records, the output to NAME.log.
measured() { # NAME PREFIX...
    local name=$1 clone=$scratch/$1 start seconds status=0 load
    shift
    rm -rf "$clone"
    cloned "$clone"
    : >"$scratch/$name.load"
    load_sampled "$scratch/$name.load"
    start=$(date +%s)
    (cd "$clone" && env CI=true "$@" bash .ci/run) >"$records/$name.log" 2>&1 || status=$?
    seconds=$(($(date +%s) - start))
    load=$(load_stopped "$scratch/$name.load")
    cp "$clone/build-test/junit.xml" "$records/$name.junit.xml" 2>/dev/null || true
    (cd "$clone" && ctest --test-dir build-test --show-only=json-v1) >"$records/$name.tests.json" 2>/dev/null || true
    rm -rf "$clone"
    printf 'seconds %s\nstatus %s\nload %s\ncores %s\ncommit %s\ndate %s\n' \
        "$seconds" "$status" "$load" "$(taskset_cores "$@")" "$commit" "$(date -u +%Y-%m-%d)" >"$records/$name.record"
    echo "test-command: $name: status $status, ${seconds}s, load average $load"
}
taskset_cores() { # PREFIX...: the cores the command ran on
    if [ "${1:-}" = taskset ]; then echo "$3" | tr ',' '\n' | grep -c .; else nproc; fi
}

for run in "$@"; do
    case $run in
    cold)
        mkdir -p "$scratch/cold-cache/ccache" "$scratch/cold-cache/xdg"
        measured cold CCACHE_DIR="$scratch/cold-cache/ccache" XDG_CACHE_HOME="$scratch/cold-cache/xdg"
        rm -rf "$scratch/cold-cache"
        ;;
    warm) measured warm ;;
    two-cores) measured two-cores taskset -c 0,1 ;;
    dpkg-lock)
        # The same fcntl locks dpkg and apt take: a dpkg or apt-get of the
        # run waits for or refuses them, as beside an unattended upgrade.
        at=$(shuf -i 0-240 -n 1)
        python3 -c 'import fcntl, sys, time
time.sleep(int(sys.argv[1]))
held = [open("/var/lib/dpkg/" + name, "a") for name in ("lock-frontend", "lock")]
for f in held:
    fcntl.lockf(f, fcntl.LOCK_EX)
time.sleep(60)' "$at" &
        holder=$!
        measured dpkg-lock
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
        echo "dpkg-held-from $at" >>"$records/dpkg-lock.record"
        ;;
    loaded)
        scripts/install_missing.sh loaded
        for n in 1 2; do
            # The second clone's command and stress-ng start first, and are
            # stopped once the measured one has ended.
            rm -rf "$scratch/beside"
            cloned "$scratch/beside"
            (cd "$scratch/beside" && CI=true bash .ci/run) >"$records/loaded-$n.beside.log" 2>&1 &
            beside=$!
            stress-ng --cpu "$(($(nproc) * 3 / 2))" --quiet &
            stress=$!
            measured "loaded-$n"
            kill "$stress" 2>/dev/null || true
            wait "$stress" 2>/dev/null || true
            status=0
            wait "$beside" || status=$?
            echo "beside $status" >>"$records/loaded-$n.record"
            rm -rf "$scratch/beside"
        done
        ;;
    write) python3 bench/test_times.py "$records" doc/measured.md ;;
    *) die "no run '$run' (cold, warm, two-cores, loaded, dpkg-lock, write)" ;;
    esac
done

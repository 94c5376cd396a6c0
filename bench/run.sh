#!/bin/sh
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2154 # the figures of each family are assigned through eval
# Footprint and timing of mcuflash, in one table: stripped size and NEEDED
# libraries, peak resident memory, heap allocations, real-time overhead over
# the boot loaders' waits and the commands, and the bus transfer count, each
# beside Debian's i2cget or the protocol's own figure. Builds a Release binary
# into build-bench/ and installs what a fresh Debian 12 machine lacks.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)

scripts/install_missing.sh bench

build=$root/build-bench
work=$build/bench
mkdir -p "$work"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMCUFLASH_WERROR=ON >"$work/build.log" 2>&1
cmake --build "$build" -j2 >>"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

tool=$build/mcuflash
sim=$build/sim/mcusim
simlib=$build/sim/libmcusim.so
standins=$build/sim/standins
i2cget=$(command -v i2cget || echo /usr/sbin/i2cget)
helpers=$build/bench/bench_helpers
"$helpers" image qe "$work/qe.bin"
"$helpers" image xo "$work/xo.bin"

fail() { echo "bench: $*" >&2; exit 1; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
# The report must say the flash holds the image.
check_report() {
    grep -q '^exit 0' "$1" && grep -q 'holds image' "$1" || { cat "$1" >&2; fail "$2 did not flash"; }
}

# --- footprint -------------------------------------------------------------
strip -o "$work/mcuflash.stripped" "$tool"
strip -o "$work/i2cget.stripped" "$i2cget"
size_tool=$(stat -c %s "$work/mcuflash.stripped")
size_i2c=$(stat -c %s "$work/i2cget.stripped")
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//'; }
needed_tool=$(needed "$tool")
needed_i2c=$(needed "$i2cget")

# Peak RSS wanders by some 100 KiB from run to run with the C library's pages
# that fault-around happens to map: the median of 9 runs of each program,
# each its own process's VmHWM at its exit (bench/peak_rss.c).
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss() { # FAMILY: peak RSS of the tool alone, KiB
    : >"$work/$1.rss.all"
    for i in 1 2 3 4 5 6 7 8 9; do
        "$sim" --board "board: $1" --report "$work/$1.rss.report" -- \
            "$build/bench/peak_rss" "$work/$1.rss" "$tool" "$work/$1.bin" >/dev/null 2>&1 || true
        check_report "$work/$1.rss.report" "rss run ($1)"
        tail -n 1 "$work/$1.rss" >>"$work/$1.rss.all"
    done
    median "$work/$1.rss.all"
}
rss_qe=$(rss qe)
rss_xo=$(rss xo)
: >"$work/i2cget.rss.all"
for i in 1 2 3 4 5 6 7 8 9; do
    "$sim" --board 'board: xo' --report "$work/i2cget.report" -- \
        "$build/bench/peak_rss" "$work/i2cget.rss" "$i2cget" -y 0 0x50 0x01 >/dev/null 2>&1 || true
    grep -q '^exit 0' "$work/i2cget.report" || fail "i2cget read failed"
    tail -n 1 "$work/i2cget.rss" >>"$work/i2cget.rss.all"
done
rss_i2c=$(median "$work/i2cget.rss.all")

# The run's own cost: virtual time, commands not run, least of 3.
own() {
    best=""
    for i in 1 2 3; do
        best=$(min "$best" "$("$helpers" elapsed "$sim" --board "board: $1" --report "$work/$1.own.report" \
            -- "$tool" "$work/$1.bin" 2>&1 >/dev/null | tail -n 1)")
        check_report "$work/$1.own.report" "virtual-time run ($1)"
    done
    echo "$best"
}

# --- heap: valgrind counts and names them, the shim places them ------------
heap() { # FAMILY: the full flash under valgrind
    "$sim" --board "board: $1" --report "$work/$1.vg.report" -- \
        valgrind -q --log-file="$work/$1.vg.log" --xtree-memory=full \
        --xtree-memory-file="$work/$1.kcg" "$tool" "$work/$1.bin" >/dev/null 2>&1 || true
    check_report "$work/$1.vg.report" "valgrind run ($1)"
}
# NAME.kcg -> "total FILE/read-buffers/output-buffers": who called malloc
heap_names() {
    callgrind_annotate --tree=caller --inclusive=yes "$work/$1.kcg" 2>/dev/null |
        sed 's/([^)]*)//g; s/,//g' | awk '
            /PROGRAM TOTALS/ { total = $4 }
            $7 == "*" { n[$8] = $4 }
            function get(pat,   k, v) { v = 0; for (k in n) if (k ~ pat) v += n[k]; return v }
            END {
                file = get(":__fopen_internal$"); bufs = get(":_IO_file_doallocate$")
                rd = get(":_IO_file_xsgetn$") + get(":_IO_file_underflow")
                printf "%d %d/%d/%d\n", total, file, rd, bufs - rd
            }'
}
heap qe; heap xo
"$sim" --board 'board: xo' -- valgrind -q --log-file="$work/i2cget.vg.log" --xtree-memory=full \
    --xtree-memory-file="$work/i2cget.kcg" "$i2cget" -y 0 0x50 0x01 >/dev/null 2>&1 || true
heap_qe=$(heap_names qe); heap_xo=$(heap_names xo); heap_i2c=$(heap_names i2cget)

placed() { # FAMILY -> shim line
    "$sim" --board "board: $1" --report "$work/$1.shim.report" -- \
        /usr/bin/env LD_PRELOAD="$build/bench/alloc_shim.so:$simlib" BENCH_ALLOC_OUT="$work/$1.alloc" \
        "$tool" "$work/$1.bin" >/dev/null 2>&1 || true
    check_report "$work/$1.shim.report" "shim run ($1)"
    cat "$work/$1.alloc"
}
field() { echo "$1" | awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
shim_qe=$(placed qe); shim_xo=$(placed xo)

# Instructions of a full flash in virtual time, split between the tool (with
# the C library it calls) and the simulator's wrappers of those calls.
instructions() { # FAMILY -> "tool sim" in millions
    "$sim" --board "board: $1" --report "$work/$1.cg.report" -- valgrind -q --tool=callgrind \
        --log-file="$work/$1.cg.log" --callgrind-out-file="$work/$1.cg" "$tool" "$work/$1.bin" >/dev/null 2>&1 || true
    check_report "$work/$1.cg.report" "callgrind run ($1)"
    callgrind_annotate --inclusive=yes --threshold=100 "$work/$1.cg" 2>/dev/null | sed 's/([^)]*%)//; s/,//g' |
        awk '/PROGRAM TOTALS/ { total = $1 }
             /libmcusim\.so\]$/ && !/mcusim::/ && !/\?\?\?:0x/ { sim += $1 }
             END { printf "%.1fM/%.1fM\n", (total - sim) / 1e6, sim / 1e6 }'
}
ins_qe=$(instructions qe); ins_xo=$(instructions xo)

# --- real time through the real shell ---------------------------------------
realtime() { # FAMILY [TRANSCRIPT]: wall seconds of the whole simulated run
    if [ -n "${2:-}" ]; then set -- "$1" --transcript "$2"; else set -- "$1"; fi
    family=$1; shift
    "$helpers" elapsed "$sim" --board "board: $family" --real-time --shell --report "$work/$family.rt.report" \
        "$@" -- "$tool" "$work/$family.bin" 2>"$work/$family.rt.err" >/dev/null || true
    check_report "$work/$family.rt.report" "real-time run ($family)"
    tail -n 1 "$work/$family.rt.err"
}
waits() { awk '/^wait /{ sub("us", "", $2); s += $2 } END { printf "%.6f", s / 1e6 }' "$1"; }
commands() { grep -c '^cmd ' "$1"; }
# replay|floor TRANSCRIPT -> "count seconds oversleep commands-seconds"
replay() { env -u MCUSIM_TRANSCRIPT "$helpers" "$1" "$standins" "$2"; }
ratio() { awk -v w="$1" -v a="$2" -v b="$3" -v c="${4:-0}" 'BEGIN { printf "%.4f", w / (a + b + c) }'; }

# Other work on the machine only ever adds time: each figure is the least of
# ROUNDS samples, taken in turn. The measured run writes no transcript (the
# simulator's cost, not the tool's); one run with it gives the counts.
# The same replay through the simulated board (its command and sleep wrappers):
# what the tool's run costs beyond it is the tool's own.
sim_floor() {
    "$sim" --board "board: $1" --real-time --shell --report "$work/$1.simfloor.report" -- \
        "$helpers" floor "$standins" "$work/$1.rt.t" 2>/dev/null | awk '{ print $2 }'
}
measure() { # FAMILY ROUNDS SIMFLOOR -> wall with-transcript back-to-back floor oversleep commands simfloor
    family=$1; rounds=$2
    wall=""; with=""; b2b=""; floor=""; over=""; cmds=""; simfloor=""
    : >"$work/$family.pairs"
    i=0
    while [ "$i" -lt "$rounds" ]; do
        # The side figures once; the two the ratio rests on every round, as
        # 264 shell commands vary by a few per cent from run to run.
        if [ "$i" -eq 0 ]; then
            with=$(realtime "$family" "$work/$family.rt.t")
            b2b=$(replay replay "$work/$family.rt.t" | awk '{ print $2 }')
            [ "$3" = no ] || simfloor=$(sim_floor "$family")
        fi
        sample=$(realtime "$family")
        wall=$(min "$wall" "$sample")
        line=$(replay floor "$work/$family.rt.t")
        # A run and its replay side by side share the machine's mood.
        ratio "$sample" "$(nth "$line" 2)" 0 >>"$work/$family.pairs"
        echo >>"$work/$family.pairs"
        floor=$(min "$floor" "$(nth "$line" 2)")
        over=$(min "$over" "$(nth "$line" 3)")
        cmds=$(min "$cmds" "$(nth "$line" 4)")
        i=$((i + 1))
    done
    echo "$wall $with $b2b $floor $over $cmds ${simfloor:--} $(median "$work/$family.pairs")"
}
nth() { echo "$1" | awk -v n="$2" '{ print $n }'; }
# A step that failed inside $(...) leaves a figure out.
words() { [ "$(echo "$2" | wc -w)" = "$1" ] || fail "a measurement failed (see above)"; }
own_qe=$(own qe); own_xo=$(own xo)
m_qe=$(measure qe 8 yes); m_xo=$(measure xo 1 no)
words 32 "$own_qe $own_xo $shim_qe $shim_xo $ins_qe $ins_xo"; words 3 "$rss_qe $rss_xo $rss_i2c"
words 8 "$m_qe"; words 8 "$m_xo"
for f in qe xo; do
    eval "m=\$m_$f"
    eval "wall_$f=$(nth "$m" 1) with_$f=$(nth "$m" 2) b2b_$f=$(nth "$m" 3)"
    eval "floor_$f=$(nth "$m" 4) over_$f=$(nth "$m" 5) cost_$f=$(nth "$m" 6)"
    eval "waits_$f=$(waits "$work/$f.rt.t") cmds_$f=$(commands "$work/$f.rt.t") simfloor_$f=$(nth "$m" 7) paired_$f=$(nth "$m" 8)"
done
ratio_qe=$(ratio "$wall_qe" "$waits_qe" "$cost_qe"); ratio_xo=$(ratio "$wall_xo" "$waits_xo" "$cost_xo")
ratio_b2b_qe=$(ratio "$wall_qe" "$waits_qe" "$b2b_qe"); ratio_b2b_xo=$(ratio "$wall_xo" "$waits_xo" "$b2b_xo")
ratio_floor_qe=$(ratio "$wall_qe" "$floor_qe" 0); ratio_floor_xo=$(ratio "$wall_xo" "$floor_xo" 0)
ratio_simfloor_qe=$(ratio "$wall_qe" "$simfloor_qe" 0)
ratio_with_qe=$(ratio "$with_qe" "$waits_qe" "$cost_qe"); ratio_with_xo=$(ratio "$with_xo" "$waits_xo" "$cost_xo")

# --- peak RSS on the real kernel: the virtual device, no preload ---------------
# A full qe flash and one i2cget read, each 3 times, measured by peak_rss
# in the guest; and a full xo flash. The flashes' own "took N seconds" in
# real time beside the waits the same flash requests.
vm_rss() {
    scenarios=$work/vm-scenarios
    rm -rf "$scenarios"
    for i in 1 2 3; do
        mkdir -p "$scenarios/qe$i" "$scenarios/i2cget$i"
        cp "$work/qe.bin" "$scenarios/qe$i/image.bin"
        cp "$build/bench/peak_rss_static" "$scenarios/qe$i/peak_rss"
        cp "$build/bench/peak_rss_static" "$scenarios/i2cget$i/peak_rss"
        # shellcheck disable=SC2016 # expanded in the guest
        printf '%s\n' "build_info 'board: qe'" 'responder_start MCUSIM_MCUS=0x51 MCUSIM_WIRE=' \
            './peak_rss "$RESULT/rss" /usr/sbin/mcuflash image.bin >"$RESULT/out" 2>&1' >"$scenarios/qe$i/run.sh"
        # shellcheck disable=SC2016
        printf '%s\n' 'responder_start MCUSIM_MCUS=0x50 MCUSIM_WIRE=' \
            './peak_rss "$RESULT/rss" /usr/sbin/i2cget -y 0 0x50 0x01 >/dev/null 2>&1' >"$scenarios/i2cget$i/run.sh"
    done
    mkdir -p "$scenarios/xo1"
    cp "$work/xo.bin" "$scenarios/xo1/image.bin"
    # shellcheck disable=SC2016 # expanded in the guest
    printf '%s\n' "build_info 'board: xo'" 'responder_start MCUSIM_MCUS=0x50 MCUSIM_WIRE=' \
        '/usr/sbin/mcuflash image.bin >"$RESULT/out" 2>&1' >"$scenarios/xo1/run.sh"
    VM_TOOL=$tool VM_RESPONDER=$build/vm/responder scripts/vm.sh run "$scenarios" "$work/vm-results" \
        >"$work/vm.log" 2>&1 || { cat "$work/vm.log" >&2; fail "the virtual device did not run"; }
}
vm_peak() { # NAME: median over the three runs, KiB
    for i in 1 2 3; do cat "$work/vm-results/$1$i/rss"; done | sort -n | sed -n 2p
}
vm_took() { # NAME: the flash's own count of seconds
    sed -n 's/^Flash complete, took \([0-9]*\) seconds$/\1/p' "$work/vm-results/$1/out"
}
vm_rss
vm_rss_qe=$(vm_peak qe); vm_rss_i2c=$(vm_peak i2cget)
[ -n "$vm_rss_qe" ] && [ -n "$vm_rss_i2c" ] || fail "no peak RSS from the virtual device (see $work/vm-results)"
vm_took_qe=$(for i in 1 2 3; do vm_took "qe$i"; done | sort -n | sed -n 2p); vm_took_xo=$(vm_took xo1)
[ -n "$vm_took_qe" ] && [ -n "$vm_took_xo" ] || fail "no flash time from the virtual device (see $work/vm-results)"
ratio_vm_qe=$(ratio "$vm_took_qe" "$waits_qe" 0); ratio_vm_xo=$(ratio "$vm_took_xo" "$waits_xo" 0)

# --- bus transfers against the protocol -----------------------------------
transfers() { grep -Ec '^(write|read|smbus-read|smbus-write|smbus-quick|rdwr) ' "$1"; }
failed() { grep -Ec '^(write|read|smbus-read|smbus-write|rdwr) .*= -1' "$1" || true; }
pages=$(( ($(stat -c %s "$work/qe.bin") + 63) / 64 ))
blocks=$(( ($(stat -c %s "$work/xo.bin") + 55) / 56 ))
need_qe=$(( pages * (64 + 1 + 3) + 2 )) # + boot-version read, stop command
need_xo=$(( blocks + 2 + 2 ))           # + trigger, finish, one version read each side
got_qe=$(transfers "$work/qe.rt.t"); got_xo=$(transfers "$work/xo.rt.t")
[ "$(failed "$work/qe.rt.t")$(failed "$work/xo.rt.t")" = 00 ] || fail "a transfer failed"

# --- the table --------------------------------------------------------------
yes_if() { if awk "BEGIN { exit !($1) }"; then echo yes; else echo NO; fi; }
row() { printf '%-34s %-12s %-12s %-12s %-16s %s\n' "$@"; }
libs_ok=$( [ "$needed_tool" = "libi2c.so.0 libc.so.6" ] && echo yes || echo NO )
loop_qe=$(field "$shim_qe" loop); loop_xo=$(field "$shim_xo" loop)

echo
echo "mcuflash footprint and timing  ($(date -u +%Y-%m-%d), Release build in build-bench/, qe image 8192 B, xo image 32760 B)"
row "figure" "qe" "xo" "i2cget" "target" "met"
row "----------------------------------" "------------" "------------" "------------" "----------------" "---"
row "stripped size, bytes" "$size_tool" "(same file)" "$size_i2c" "<= 16384" "$(yes_if "$size_tool <= 16384")"
short() { echo "$1" | sed 's/\.so[.0-9]*//g'; }
row "NEEDED libraries" "$(short "$needed_tool")" "(same file)" "$(short "$needed_i2c")" "libi2c libc" "$libs_ok"
row "peak RSS, KiB (median of 9)" "$rss_qe" "$rss_xo" "$rss_i2c" "<= i2cget" \
    "$(yes_if "$rss_qe <= $rss_i2c && $rss_xo <= $rss_i2c")"
row "peak RSS on a real kernel, KiB" "$vm_rss_qe" "" "$vm_rss_i2c" "" ""
row "heap allocs, whole run" "${heap_qe%% *}" "${heap_xo%% *}" "${heap_i2c%% *}" "" ""
row "  fopen FILE / read buf / out buf" "${heap_qe#* }" "${heap_xo#* }" "${heap_i2c#* }" "" ""
row "  before the first transfer" "$(field "$shim_qe" before-bus)" "$(field "$shim_xo" before-bus)" "" "" ""
row "  image read, before the loop" "$(field "$shim_qe" setup)" "$(field "$shim_xo" setup)" "" "" ""
row "  in the transfer loop" "$loop_qe" "$loop_xo" "" "0" "$(yes_if "$loop_qe == 0 && $loop_xo == 0")"
row "real time: wall, s" "$wall_qe" "$wall_xo" "" "" ""
row "  requested waits, s" "$waits_qe" "$waits_xo" "" "" ""
row "  commands run" "$cmds_qe" "$cmds_xo" "" "" ""
row "  same commands via sh, s" "$cost_qe" "$cost_xo" "" "" ""
row "  wall / (waits + commands)" "$ratio_qe" "$ratio_xo" "" "<= 1.01" \
    "$(yes_if "$ratio_qe <= 1.01 && $ratio_xo <= 1.01")"
row "  kernel's oversleep of waits, s" "$over_qe" "$over_xo" "" "" ""
row "  waits+commands replayed bare, s" "$floor_qe" "$floor_xo" "" "" ""
row "  wall / that replay" "$ratio_floor_qe" "$ratio_floor_xo" "" "<= 1.01" \
    "$(yes_if "$ratio_floor_qe <= 1.01 && $ratio_floor_xo <= 1.01")"
row "  wall / replay, median of rounds" "$paired_qe" "$paired_xo" "" "<= 1.01" \
    "$(yes_if "$paired_qe <= 1.01 && $paired_xo <= 1.01")"
row "  same replay under the sim, s" "$simfloor_qe" "-" "" "" ""
row "  wall / that replay" "$ratio_simfloor_qe" "-" "" "" ""
row "  commands back to back, s" "$b2b_qe" "$b2b_xo" "" "" ""
row "  wall / (waits + those)" "$ratio_b2b_qe" "$ratio_b2b_xo" "" "" ""
row "  whole run in virtual time, s" "$own_qe" "$own_xo" "" "" ""
row "  instructions: tool/simulator" "$ins_qe" "$ins_xo" "" "" ""
row "  wall, transcript written, s" "$with_qe" "$with_xo" "" "" ""
row "  wall / (waits + commands)" "$ratio_with_qe" "$ratio_with_xo" "" "" ""
row "virtual device: took, s" "$vm_took_qe" "$vm_took_xo" "" "" ""
row "  / requested waits" "$ratio_vm_qe" "$ratio_vm_xo" "" "" ""
row "bus transfers: made / needed" "$got_qe/$need_qe" "$got_xo/$need_xo" "" "equal" \
    "$(yes_if "$got_qe == $need_qe && $got_xo == $need_xo")"
echo
echo "NEEDED: mcuflash $needed_tool; i2cget $needed_i2c. Sizes: \`strip\` copies of both binaries."
echo "RSS and heap are of the tool's own process under the simulated board (its preload included, as for i2cget)."
echo "RSS on a real kernel: the virtual device (scripts/vm.sh), no preload: a full qe flash and one i2cget read,"
echo "median of 3 each. Every RSS figure is the process's own VmHWM at its exit (bench/peak_rss.c): neither"
echo "the launcher's fork nor the commands the tool runs count, as they would in wait4's ru_maxrss. On the"
echo "guest's in-memory files most of the tool's figure is the C library's code that fault-around maps for the"
echo "functions a flash needs (printf, syslog, system): about 1 MB of the 1.5; one i2cget read needs a fraction."
echo "Heap: all allocations are glibc stdio's: fopen's FILE, a 4 KiB read buffer on a file's first read, the"
echo "stdout buffer on the first printf; every file is closed before the transfer loop starts."
echo "Real time: --real-time --shell, no-op stand-ins for gpio, ubus and the LED script, no transcript (the"
echo "counts come from a run with one). A small program replays the transcript's waits (nanosleep) and"
echo "commands (system, same stand-ins) in order, without tool or simulator: 'same commands via sh' is the"
echo "commands' time there, 'oversleep' how much longer than asked its sleeps took. 'Back to back': the same"
echo "commands with no waits between (a warm CPU). Under the sim: that replay run by mcusim --real-time"
echo "--shell in place of the tool (qe only), so the simulator's per-call cost is on both sides. Virtual time:"
echo "launcher, tool and simulated board without waits or commands; instructions (callgrind, virtual time):"
echo "the tool with the C library it calls / the simulator's wrappers of those calls."
echo "Median of rounds: each round's run over the replay right after it, the median of the rounds."
echo "Virtual device: the tool's own 'took N seconds' of a full flash in the guest (real waits, the guest's"
echo "commands under QEMU's TCG; qe the median of 3, xo one), over the waits the flash requests."
echo "Figures: wall and replay least of 8 samples (qe), 1 sample (xo); the other rows and the run with the"
echo "transcript one sample each."
echo "qe needs $pages pages x (64 writes + 1 read + 3 writes) + boot-version read + stop;"
echo "xo needs $blocks data frames + trigger + finish + the two version reads."

# --- the tool with each C library: the builds of scripts/libc.sh ------------
echo
if scripts/libc.sh --build-only >"$work/libc.log" 2>&1; then
    bench/libc_sizes.sh
else
    echo "C-library sizes left out: scripts/libc.sh --build-only failed (see $work/libc.log)"
fi
echo "bench: $(( $(date +%s) - started )) s, files in $work"

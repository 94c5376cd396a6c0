#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one fuzz target for a bounded time, starting from a small seed corpus
# written afresh into WORKDIR, and fails on any crash, sanitizer report, leak,
# hang or broken property. Prints how many inputs libFuzzer executed.
#
# Usage: run.sh FUZZER NAME WORKDIR SECONDS
set -eu
[ $# -eq 4 ] || { echo "usage: $0 FUZZER NAME WORKDIR SECONDS" >&2; exit 2; }
fuzzer=$1 name=$2 work=$3 seconds=$4

rm -rf "$work"
mkdir -p "$work/corpus"

# seed FILE TEXT: TEXT with printf's %b escapes (\0000 is a zero byte, \0305 is 0xC5).
seed() { printf '%b' "$2" >"$work/corpus/$1"; }
# repeat COUNT CHARACTER
repeat() { printf "%${1}s" '' | tr ' ' "$2"; }

case $name in
board_text)
    seed qe 'board: qe\n'
    seed xo 'release: 4.2.1\nboard: xo\nbuilt: 2024-05-01\n'
    seed vantor 'model=halvern board: vantor rev b'
    seed both 'board: xo\nboard: qe\n'
    seed cut_by_zero 'board: x\0000board: xo'
    # The text ends at the last byte read, and one byte later.
    { repeat 1014 x; printf 'board: qe'; } >"$work/corpus/window_end"
    { repeat 1015 x; printf 'board: qe'; } >"$work/corpus/past_window"
    ;;
cmdline)
    : >"$work/corpus/no_arguments"
    seed empty_name '\0000'
    seed image 'mcuflash\0000mcu.bin'
    seed test_image 'mcuflash\0000--test\0000mcu.bin\0000extra'
    seed test_help 'mcuflash\0000-t\0000-h'
    seed test_twice 'mcuflash\0000-t\0000-t\0000'
    seed test_alone 'mcuflash\0000--test'
    seed empty_argument 'mcuflash\0000\0000'
    seed lone_minus 'mcuflash\0000-'
    seed test_prefix 'mcuflash\0000--testx\0000mcu.bin'
    seed help '/usr/sbin/mcuflash\0000--help'
    seed image_then_test 'mcuflash\0000mcu.bin\0000-t'
    ;;
header)
    seed good '\0000\0000\0000\0040\0305\0001/tmp/mcu.bin'
    seed free_bytes '\0253\0315\0000\0040\0305\0000fw image.bin'
    seed byte2 '\0000\0000\0001\0040\0305\0001/tmp/mcu.bin'
    seed byte3 '\0000\0000\0000\0041\0305\0000x'
    # shellcheck disable=SC2016 # the path stays literal: it must reach the message as written
    seed byte4 '\0000\0000\0000\0040\0304\0001%s%n$(reboot)'
    seed short '\0000\0000\0000'
    ;;
frame)
    # Fields: offset 4, offset 5, command, offset 2, length, flags, image size (2).
    seed five_bytes '\0000\0001\0002\0345\0005\0000\0000\0005\0000\0000\0000\0040\0305'
    { printf '%b' '\0000\0001\0002\0000\0070\0000\0177\0370'; repeat 56 Z; } >"$work/corpus/full_block"
    { printf '%b' '\0002\0111\0002\0000\0070\0000\0200\0000'; repeat 60 a; } >"$work/corpus/last_block"
    seed no_data '\0001\0000\0002\0000\0000\0001\0040\0000'
    { printf '%b' '\0377\0377\0377\0377\0377\0000\0377\0377'; repeat 255 '~'; } >"$work/corpus/widest"
    ;;
kernel_trace)
    seed header '# tracer: nop\n#\n#           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION\n'
    seed register_read '        mcuflash-62      [000] .....    10.123456: i2c_write: i2c-0 #0 a=051 f=0000 l=1 [51]
        mcuflash-62      [000] .....    10.123460: i2c_read: i2c-0 #1 a=051 f=0001 l=1
        mcuflash-62      [000] .....    10.123500: i2c_reply: i2c-0 #1 a=051 f=0001 l=1 [01]
        mcuflash-62      [000] .....    10.123510: i2c_result: i2c-0 n=2 ret=2\n'
    seed nak ' mcuflash-62 [000] 10.2: i2c_write: i2c-0 #0 a=050 f=0000 l=2 [01-02]
 mcuflash-62 [000] 10.3: i2c_result: i2c-0 n=1 ret=-6
 kworker/0:1-9 [000] 10.4: i2c_write: i2c-1 #0 a=3ff f=0010 l=0 []
 kworker/0:1-9 [000] 10.5: i2c_result: i2c-1 n=1 ret=-110\n'
    seed lost 'CPU:0 [LOST 3 EVENTS]\n'
    ;;
vcd)
    seed header '$timescale 1 us $end\n$scope module board $end\n$var wire 1 ! SCL $end\n$var wire 1 " SDA $end
$var wire 8 # bus [7:0] $end\n$upscope $end\n$enddefinitions $end\n'
    seed changes '$timescale 10ns $end $var wire 1 ! SCL $end $var wire 1 " SDA $end $enddefinitions $end
$dumpvars 1! 1" $end\n#0\n0"\n#5 0! b1010 # r1.5e3 $\n#20 1! $comment a note $end\n'
    ;;
session)
    # A session as sigrok writes one: stored and deflated members.
    python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("version", "2")
    z.writestr(zipfile.ZipInfo("metadata"), "[device 1]\nsamplerate=1 MHz\nprobe1=SCL\nprobe2=SDA\n")
    z.writestr("logic-1-1", bytes(300), compress_type=zipfile.ZIP_DEFLATED)' "$work/corpus/session"
    seed end_only 'PK\0005\0006\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000\0000'
    ;;
state)
    # The first byte says where the rest goes (state_fuzz.cpp).
    seed empty_file '\0000'
    seed foreign_file '\0000not a board state\n'
    seed old_format '\0000MCUSIMBD\0001\0000\0000\0000\0000\0001\0000\0000'
    seed header '\0001MCUSIMBD\0002\0000\0000\0000'
    seed lines '\0001MCUSIMBD\0002\0000\0000\0000\0060\0244\0000\0000\0001'
    seed models '\0002\0377\0000\0001\0002'
    ;;
*)
    echo "run.sh: no seeds for fuzz target '$name'" >&2
    exit 2
    ;;
esac

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
status=0
# -timeout: one input of these pure pieces takes microseconds; ten seconds
# only catch a hang, on a loaded 2-core machine too.
"$fuzzer" -max_total_time="$seconds" -max_len=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
random_seed=$(sed -n 's/^INFO: Seed: *//p' "$work/fuzz.log")
echo "fuzz_$name: ${runs:-no} executions in ${seconds} s (libFuzzer seed ${random_seed:-unknown})"

if [ "$status" -ne 0 ] || [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    tail -n 80 "$work/fuzz.log"
    echo "fuzz_$name failed (status $status); full log: $work/fuzz.log"
    for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -e "$artifact" ] && echo "replay: $fuzzer $artifact"
    done
    exit 1
fi

#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device, booted: a QEMU guest (TCG) of the guest image
# (vm/image.sh: Debian's kernel, the i2c-forward module, busybox, the
# guest's scripts) with this boot's own archive on top (the tool, the
# responder, the scenarios), where the i2c-forward module makes I2C bus 0
# and the GPIO chip of the MCU's control lines, the responder answers both,
# gpio is a script over the kernel's GPIO interfaces, stand-ins play ubus
# and the LED script, busybox ash or Debian's dash is /bin/sh, busybox
# syslogd keeps the log, and the real mcuflash runs with the host's copies
# of its libraries.
#
#   scripts/vm.sh [--arch amd64|armhf] run SCENARIOS_DIR RESULTS_DIR
#   scripts/vm.sh [--arch amd64|armhf] shell [SCENARIOS_DIR [RESULTS_DIR]]
#
# run: every SCENARIOS_DIR/NAME/run.sh, in name order, in one guest;
# RESULTS_DIR/NAME/ gets what the scenario produced (see vm/README.md),
# RESULTS_DIR/.vm/ the guest's console, kernel log, system log and timings.
# Exit status: 0 every scenario ran to its end, 1 a scenario hit its
# timeout, 2 the guest could not be set up, 3 it did not finish (QEMU's
# timeout, a crash).
# shell: the same guest with a shell on the console; `exit` powers it off,
# Ctrl-A X ends QEMU at once. Input that is no terminal (a pipe, a
# here-document) is the shell's script, run whole. What the shell leaves in
# $RESULT comes back to RESULTS_DIR/shell/ (default: build-vm/ARCH/shell-results/),
# with RESULTS_DIR/.vm/; the exit status is the shell's (2 and 3 as for run).
# An empty SCENARIOS_DIR argument ("") means none.
#
# Installs what is missing and makes the guest image (vm/image.sh) unless
# VM_IMAGE_READY=1 says it is made (CTest's fixture has made it). Settings:
#   VM_TOOL=PATH             the mcuflash binary (default: build/mcuflash, or
#                            build-cross-armhf/mcuflash, built here)
#   VM_RESPONDER=PATH        the responder (default: build/vm/responder, or
#                            build-cross-armhf/vm/responder); with both given,
#                            nothing is built (the tests build them)
#   VM_TOOL_ROOT=DIR         for a dynamic tool of another C library (musl):
#                            the folder its loader, its loader's path file and
#                            its libraries come from, as qemu-user's -L takes
#                            it (build-libc/run/musl-ARCH); they go to the
#                            same paths in the guest
#   VM_SCENARIO_TIMEOUT=S    a scenario's time limit (default 120)
#   VM_TIMEOUT=S             the whole boot's limit (run: default 60 + 5 + the
#                            scenario limit for each scenario; shell: none)
#   VM_SWUPDATE=1            Debian's swupdate in the guest too (amd64)
#   VM_RAUC=1                Debian's rauc, with dbus-daemon (amd64)
#   VM_MENDER=1              Debian's mender client (amd64)
#
# Each boot builds in a directory of its own (build-vm/ARCH/runs/); how many
# boot at once is the caller's (CTest's "guests" resource, tests/vm).
set -eu
cd "$(dirname "$0")/.."
tag=vm
die_status=2
. scripts/lib.sh
. vm/lib.sh
root=$(pwd)
usage() {
    echo "usage: scripts/vm.sh [--arch amd64|armhf] run SCENARIOS_DIR RESULTS_DIR | shell [SCENARIOS_DIR [RESULTS_DIR]]" >&2
    exit 2
}

parse_arguments() { # ARGS...
    arch=amd64
    if [ "${1:-}" = --arch ]; then
        [ $# -ge 2 ] || usage
        arch=$2
        shift 2
    fi
    mode=${1:-}
    scenarios=""
    results=""
    case $mode in
    run)
        [ $# -eq 3 ] || usage
        scenarios=$2
        results=$3
        ;;
    shell)
        [ $# -le 3 ] || usage
        scenarios=${2:-}
        results=${3:-}
        ;;
    *) usage ;;
    esac
    if [ -n "$scenarios" ] && [ ! -d "$scenarios" ]; then
        die "no folder $scenarios"
    fi
}

# The tool and the responder: the ones named, else this checkout's builds.
builds_ready() {
    local default_tool default_responder
    if [ "$arch" = "$host_arch" ]; then
        default_tool=build/mcuflash
        default_responder=build/vm/responder
    else
        default_tool=build-cross-$arch/mcuflash
        default_responder=build-cross-$arch/vm/responder
    fi
    tool=${VM_TOOL:-$default_tool}
    responder=${VM_RESPONDER:-$default_responder}
    if [ -z "${VM_TOOL:-}" ] || [ -z "${VM_RESPONDER:-}" ]; then
        if [ "$arch" = "$host_arch" ]; then
            cmake --preset dev >/dev/null
            cmake --build build -j "$(job_count)" --target mcuflash vm_responder >"$work/build.log" 2>&1 ||
                { cat "$work/build.log" >&2; die "the tool or the responder did not build"; }
        else
            scripts/cross.sh --build-only "$arch" >"$work/cross.log" 2>&1 ||
                { cat "$work/cross.log" >&2; die "the $arch build failed"; }
        fi
    fi
    [ -x "$tool" ] || die "no tool at $tool"
    [ -x "$responder" ] || die "no responder at $responder"
}

# The guest image, and the agents' layers this boot wants.
image_ready() {
    local agent
    layers=""
    [ "${VM_SWUPDATE:-0}" != 1 ] || layers="$layers swupdate"
    [ "${VM_RAUC:-0}" != 1 ] || layers="$layers rauc"
    [ "${VM_MENDER:-0}" != 1 ] || layers="$layers mender"
    # shellcheck disable=SC2086 # layer names
    [ "${VM_IMAGE_READY:-0}" = 1 ] || vm/image.sh --arch "$arch" $layers
    [ -e "$image/config" ] || die "no guest image in $image: scripts/vm.sh --arch $arch image"
    image_kernel="" image_modules=""
    # shellcheck source=/dev/null # vm/image.sh writes it
    . "$image/config"
    for agent in base $layers; do
        [ -e "$image/$agent.cpio" ] || die "no $agent layer in $image: scripts/vm.sh --arch $arch image$layers"
    done
    image_files=$image/base.files
    # Six to ten times a long scenario on a quiet machine (a full xo flash's
    # real waits, some 20 s; an agent killed and retried, some 12 s): a
    # bound that catches a hang, not a loaded host.
    scenario_timeout=${VM_SCENARIO_TIMEOUT:-120}
    # The tool's libraries where the image has none of them (the host's, or
    # the cross compiler's and the target's own libi2c).
    libdirs="/lib/$triplet /usr/lib/$triplet"
    [ "$arch" = "$host_arch" ] || libdirs="$root/build-cross-sysroot/$arch/usr/lib/$triplet /usr/$triplet/lib $libdirs"
}

# This boot's own directory; those of boots that are gone are removed.
run_dir_made() {
    local dir
    mkdir -p "$work/runs"
    for dir in "$work"/runs/*/; do
        [ -e "$dir/pid" ] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null && rm -rf "$dir"
    done
    run_dir=$(mktemp -d "$work/runs/run.XXXXXX")
    echo $$ >"$run_dir/pid"
    trap 'rm -rf "$run_dir"' EXIT
}

# --- this boot's archive, over the image's -------------------------------------------
# The tool, the responder, the settings, the shell's input and the
# scenarios; the kernel unpacks it over the image's archives.
boot_archive() { # [SHELL_INPUT]
    local name strip_tool=strip
    stage=$run_dir/stage
    rm -rf "$stage"
    mkdir -p "$stage/etc/vm" "$stage/usr/libexec/vm" "$stage/scenarios"
    cat >"$stage/etc/vm/config" <<CONFIG
VM_MODULES="$image_modules"
VM_EXIT=$exit_method
VM_SCENARIO_TIMEOUT=$scenario_timeout
CONFIG
    [ -z "${1:-}" ] || cp "$1" "$stage/etc/vm/shell-input"
    if [ -n "${VM_TOOL_ROOT:-}" ]; then
        copy_musl_binary "$tool" usr/sbin/mcuflash "$VM_TOOL_ROOT"
    else
        copy_binary "$tool" usr/sbin/mcuflash
    fi
    cp "$responder" "$stage/usr/libexec/vm/responder"
    [ "$arch" = "$host_arch" ] || strip_tool=$triplet-strip
    $strip_tool "$stage/usr/libexec/vm/responder"
    if [ -n "$scenarios" ]; then
        for name in $(cd "$scenarios" && ls); do
            [ -d "$scenarios/$name" ] && cp -r "$scenarios/$name" "$stage/scenarios/"
        done
    fi
    stage_archived "$run_dir/boot.cpio"
    initramfs=$run_dir/initramfs.cpio
    for name in base $layers; do
        cat "$image/$name.cpio"
    done >"$initramfs"
    cat "$run_dir/boot.cpio" >>"$initramfs"
    rm -rf "$stage" "$run_dir/boot.cpio"
}

# --- boot ----------------------------------------------------------------------------
# QEMU, within LIMIT seconds when one is given; what the guest sends comes
# into $stream.
qemu_run() { # LIMIT EXTRA_ARGUMENT...
    local limit=$1
    shift
    rm -f "$stream"
    : >"$stream"
    [ -z "$limit" ] || set -- timeout -k 5 "$limit" "$qemu" "$@"
    [ -n "$limit" ] || set -- "$qemu" "$@"
    # shellcheck disable=SC2086 # machine holds words
    "$@" $machine -m 512 -smp 1 -nodefaults -display none -no-reboot \
        -kernel "$image_kernel" -initrd "$initramfs" -append "console=$console $kernel_args quiet panic=-1 vm.mode=$mode" \
        -device "$serial_bus" -chardev "file,id=results,path=$stream" \
        -device virtserialport,chardev=results,name=results
}

# QEMU on a terminal: the person types, Ctrl-A X ends it.
boot_interactive() {
    echo "vm: booting a shell; 'exit' powers the guest off, Ctrl-A X ends QEMU" >&2
    rc=0
    qemu_run "" -serial mon:stdio || rc=$?
}

# QEMU with no input, its console into $console_log as it goes, and on
# standard output.
boot_batch() { # LIMIT
    local status_file=$run_dir/qemu.status
    boot_started=$(date +%s.%N)
    {
        rc=0
        qemu_run "$1" -serial stdio </dev/null || rc=$?
        echo "$rc" >"$status_file"
    } | tr -d '\r' | tee "$console_log"
    rc=$(cat "$status_file")
    qemu_seconds=$(elapsed "$boot_started")
}

# --- results -------------------------------------------------------------------------
# The guest's tar stream unpacked into RESULTS; what an earlier run left of
# the same folders goes first. Sets guest to the guest's status ("" none).
results_collected() { # FOLDER...
    local dir
    mkdir -p "$results"
    for dir in "$@" .vm; do
        rm -rf "${results:?}/$dir"
    done
    tar -x -i -f "$stream" -C "$results" 2>/dev/null || true
    mkdir -p "$results/.vm"
    [ ! -e "${console_log:-}" ] || cp "$console_log" "$results/.vm/console.log"
    guest=""
    [ ! -e "$results/.vm/status" ] || guest=$(cat "$results/.vm/status")
}

# The guest's status against QEMU's; exits 3 when the guest sent none.
guest_status_checked() { # LIMIT
    if [ -z "$guest" ]; then
        if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
            echo "vm: the guest did not finish within ${1}s" >&2
        else
            echo "vm: the guest ended without a result (QEMU status $rc); see $results/.vm/console.log" >&2
        fi
        exit 3
    fi
    # With isa-debug-exit QEMU ends with 2 * the guest's status + 1.
    if [ "$exit_method" = isa-debug-exit ] && [ "$rc" != $(((guest * 2 + 1) % 256)) ]; then
        echo "vm: QEMU's status $rc does not match the guest's $guest" >&2
        exit 3
    fi
}

run_main() {
    local names count limit booted finished
    names=$(cd "$scenarios" && find . -mindepth 2 -maxdepth 2 -name run.sh | sed 's|^\./||; s|/run\.sh$||' | sort)
    count=$(echo "$names" | grep -c .) || true
    boot_archive
    stream=$run_dir/results.tar
    console_log=$run_dir/console.log
    limit=${VM_TIMEOUT:-$((60 + count * (scenario_timeout + 5)))}
    say "booting for $count scenarios (at most ${limit}s)"
    boot_batch "$limit"
    # shellcheck disable=SC2086 # scenario names without blanks
    results_collected $names
    guest_status_checked "$limit"
    booted=$(sed -n 's/^booted //p' "$results/.vm/times")
    finished=$(sed -n 's/^finished //p' "$results/.vm/times")
    say "boot ${booted}s, $count scenarios $(echo "$finished $booted" | awk '{ printf "%.2f", $1 - $2 }')s, QEMU ${qemu_seconds}s; results in $results"
    [ "$guest" != 2 ] || cat "$results/.vm/setup-failed" >&2
    exit "$guest"
}

# Input from a terminal is typed at the shell; any other (a pipe, a
# here-document, a file) goes into the initramfs whole, as the shell's
# script: characters sent on the console before the guest's shell reads
# them are lost, and a serial line carries no end of input.
shell_main() {
    local input=""
    results=${results:-$work/shell-results}
    if [ ! -t 0 ]; then
        input=$run_dir/shell-input
        cat >"$input"
    fi
    boot_archive "$input"
    stream=$run_dir/results.tar
    console_log=""
    if [ -z "$input" ]; then
        boot_interactive
    else
        console_log=$run_dir/console.log
        boot_batch "${VM_TIMEOUT:-}"
    fi
    results_collected shell
    guest_status_checked "${VM_TIMEOUT:-}"
    echo "vm: the shell's \$RESULT is in $results/shell" >&2
    [ "$guest" != 2 ] || cat "$results/.vm/setup-failed" >&2
    exit "$guest"
}

parse_arguments "$@"
vm_machine "$arch"
run_dir_made
builds_ready
image_ready
"${mode}_main"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device: a QEMU guest (TCG) booting Debian's own kernel with a
# busybox initramfs, where the i2c-forward module makes I2C bus 0 and the
# GPIO chip of the MCU's control lines, the responder answers both, gpio is
# a script over the kernel's GPIO interfaces, stand-ins play ubus and the
# LED script, busybox ash or Debian's dash is /bin/sh, busybox syslogd
# keeps the log, and the real mcuflash runs with the host's copies of its
# libraries.
#
#   scripts/vm.sh [--arch amd64|armhf] run SCENARIOS_DIR RESULTS_DIR
#   scripts/vm.sh [--arch amd64|armhf] shell [SCENARIOS_DIR [RESULTS_DIR]]
#
# run: every SCENARIOS_DIR/NAME/run.sh, shared among several guests that
# boot at once (VM_GUESTS below), each scenario in one of them; RESULTS_DIR/NAME/
# gets what the scenario produced (see vm/README.md), RESULTS_DIR/.vm/ the
# run's plan (which guest played which scenario) and each guest's console,
# kernel log and timings (.vm/guest-N/). Exit status, the worst of the
# guests': 0 every scenario ran to its end, 1 a scenario hit its timeout,
# 2 a guest could not be set up, 3 a guest did not finish (QEMU's timeout,
# a crash).
# shell: the same guest with a shell on the console; `exit` powers it off,
# Ctrl-A X ends QEMU at once. Input that is no terminal (a pipe, a
# here-document) is the shell's script, run whole. What the shell leaves in
# $RESULT comes back to RESULTS_DIR/shell/ (default: build-vm/ARCH/shell-results/),
# with RESULTS_DIR/.vm/; the exit status is the shell's (2 and 3 as for run).
# An empty SCENARIOS_DIR argument ("") means none.
#
# Installs what is missing, builds into build-vm/ARCH/ (cached). Settings:
#   VM_TOOL=PATH             the mcuflash binary (default: build/mcuflash, or
#                            build-cross-armhf/mcuflash)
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
#   VM_GUESTS=N              run: how many guests share the scenarios (default:
#                            the guest slots CTest gave the test, else the
#                            checkout's own, guest_slots in scripts/lib.sh)
#
# A checkout boots at most guest_slots guests at once, whatever runs them
# (build-vm/slots/); a guest waits for a free slot. Each run builds in a
# directory of its own (build-vm/ARCH/runs/); only the caches it shares
# (kernel, module, unpacked packages) are built under a lock.
set -eu
cd "$(dirname "$0")/.."
tag=vm
die_status=2
. scripts/lib.sh
. scripts/packages.sh
root=$(pwd)
started=$(date +%s.%N)
say() { echo "vm: $* [$(elapsed "$started")s]" >&2; }
elapsed() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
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

# What the machine of each architecture is; the rest is arches.txt's.
machine_setup() { # ARCH
    [ "$(arch_names qemu-system | grep -cx "$1")" = 1 ] ||
        die "unknown architecture '$1' ($(arch_names qemu-system | tr '\n' ' '| sed 's/ $//'))"
    triplet=$(arch_field "$1" gnu-triplet)
    flavour=$(arch_field "$1" kernel-flavour)
    qemu=$(arch_field "$1" qemu-system)
    host_arch=$(dpkg --print-architecture)
    case $1 in
    amd64)
        console=ttyS0
        exit_method=isa-debug-exit
        # No SMBus controller of the machine's own, so bus 0 is free for ours.
        machine="-machine q35,smbus=off -device isa-debug-exit,iobase=0xf4,iosize=0x04"
        serial_bus=virtio-serial-pci
        # virtio's transport is a module here; I2C itself is built in.
        modules="virtio_pci virtio_console i2c-dev"
        ;;
    armhf)
        console=ttyAMA0
        exit_method=poweroff
        machine="-M virt -cpu cortex-a15"
        serial_bus=virtio-serial-device
        modules="virtio_mmio virtio_console i2c-dev"
        ;;
    esac
    if [ "$1" = "$host_arch" ]; then
        tool_default=build/mcuflash
        responder_default=build/vm/responder
    else
        tool_default=build-cross-$1/mcuflash
        responder_default=build-cross-$1/vm/responder
    fi
    tool=${VM_TOOL:-$tool_default}
    responder=${VM_RESPONDER:-$responder_default}
    prebuilt=false
    [ -n "${VM_TOOL:-}" ] && [ -n "${VM_RESPONDER:-}" ] && prebuilt=true
    scenario_timeout=${VM_SCENARIO_TIMEOUT:-120}
    work=$root/build-vm/$1
    mkdir -p "$work/runs"
}

# The caches in $work (kernel, module, unpacked packages) are built by one
# run at a time; the lock is held until the run's own initramfs is built.
cache_lock() {
    exec 9>"$work/.lock"
    if ! flock -n 9; then
        echo "vm: waiting for another run of the $arch guest in this checkout to build its caches" >&2
        flock 9
    fi
}
cache_unlock() { exec 9>&-; }

# This run's own directory; those of runs that are gone are removed.
run_dir_made() {
    local dir
    for dir in "$work"/runs/*/; do
        [ -e "$dir/pid" ] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null && rm -rf "$dir"
    done
    run_dir=$(mktemp -d "$work/runs/run.XXXXXX")
    echo $$ >"$run_dir/pid"
    trap 'rm -rf "$run_dir"' EXIT
}

# --- packages ------------------------------------------------------------------------
# Only checks: no lock needed.
packages_checked() {
    scripts/install_missing.sh "vm-$arch"
    abi=$(kernel_abi "$arch") || die "cannot tell the ABI of linux-image-$flavour:$arch"
}

packages_ready() {
    if [ "$arch" != "$host_arch" ] && ! $prebuilt; then
        # The cross build unpacks the target's libraries too.
        scripts/cross.sh --build-only "$arch" >"$work/cross.log" 2>&1 || { cat "$work/cross.log" >&2; die "the $arch build failed"; }
    fi
    headers=/usr/src/linux-headers-$abi
    if [ "$arch" != "$host_arch" ]; then
        # The target's headers package wants the target's gcc-12, which would
        # replace the host's: unpack it beside the host's kbuild tools instead.
        base=${abi%-"$flavour"}
        unpacked_headers=$work/headers-$abi
        headers=$unpacked_headers/usr/src/linux-headers-$abi
        if [ ! -e "$headers/Makefile" ]; then
            rm -rf "$unpacked_headers"
            unpack_deb "linux-headers-$abi:$arch" "$unpacked_headers"
            for link in scripts tools; do
                ln -sfn "$(readlink -f "/usr/src/linux-headers-$base-common/$link")" "$headers/$link"
            done
        fi
    fi
    # Beside the C library of the cross compiler, the target's libi2c.
    libdirs="/lib/$triplet /usr/lib/$triplet"
    [ "$arch" = "$host_arch" ] || libdirs="$(cross_sysroot "$arch")/usr/lib/$triplet /usr/$triplet/lib $libdirs"
    say "packages ready (kernel $abi)"
}

# --- kernel: Debian's image, unpacked, never installed ------------------------------
# Installing linux-image-* on the host would run its initramfs and boot loader
# hooks for nothing (and cannot work for another architecture); the image
# only has to be unpacked. Only the modules the guest loads are kept.
kernel_ready() {
    local kept wanted moddir needed path module vmlinuz offset
    kernel=$work/kernel-$abi
    kept="$modules at24 $(agent_modules)"
    wanted=$kept
    if [ ! -e "$kernel/ready" ] || [ "$(cat "$kernel/ready")" != "$wanted" ]; then
        rm -rf "$kernel"
        unpack_deb "linux-image-$abi:$arch" "$kernel/unpacked"
        busybox depmod -b "$kernel/unpacked" "$abi"
        moddir=$kernel/unpacked/lib/modules/$abi
        # i2c-core is built into some kernels and a module in others.
        [ -e "$moddir/kernel/drivers/i2c/i2c-core.ko" ] && wanted="i2c-core $wanted"
        needed=""
        for module in $wanted; do
            agent_module_builtin "$moddir" "$module" && continue
            path=$(awk -v m="$module" '
                { f = $1; sub(":$", "", f); n = f; sub(".*/", "", n); sub("\\.ko$", "", n)
                  gsub("-", "_", n); gsub("-", "_", m) }
                n == m { print $0; exit }' "$moddir/modules.dep")
            [ -n "$path" ] || die "kernel $abi has no module $module"
            needed="$needed $(echo "$path" | tr -d :)"
        done
        for path in $needed; do
            mkdir -p "$kernel/modules/$(dirname "$path")"
            cp "$moddir/$path" "$kernel/modules/$path"
        done
        cp "$moddir/modules.builtin" "$moddir/modules.order" "$kernel/modules/"
        vmlinuz=$kernel/unpacked/boot/vmlinuz-$abi
        if [ "$arch" = amd64 ]; then
            # The uncompressed kernel boots through PVH in about 1.4 s under TCG;
            # the bzImage spends 2 s more decompressing itself.
            offset=$(LC_ALL=C grep -abo "$(printf '\3757zXZ')" "$vmlinuz" | head -1 | cut -d: -f1)
            tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$kernel/vmlinux" 2>/dev/null || true
            [ -s "$kernel/vmlinux" ] || die "cannot unpack $vmlinuz"
        else
            cp "$vmlinuz" "$kernel/vmlinuz"
        fi
        cp "$kernel/unpacked/boot/config-$abi" "$kernel/config"
        rm -rf "$kernel/unpacked"
        echo "$kept" >"$kernel/ready"
        # Kernels (and their module builds and headers) that an update replaced.
        find "$work" -maxdepth 1 \( -name 'kernel-*' -o -name 'module-*' -o -name 'headers-*' \) \
            ! -name "*-$abi" -exec rm -rf {} +
        say "kernel $abi unpacked"
    fi
    if [ "$arch" = amd64 ]; then kernel_image=$kernel/vmlinux; else kernel_image=$kernel/vmlinuz; fi
    load_list=$modules
    [ -z "$(find "$kernel/modules" -name i2c-core.ko)" ] || load_list="i2c-core $load_list"
}

# --- the adapter module, the tool and the responder ------------------------------------
module_built() {
    local file kbuild_args=""
    module=$work/module-$abi
    mkdir -p "$module"
    for file in vm/module/i2c-forward.c vm/module/i2c_forward.h vm/module/Kbuild vm/module/Makefile; do
        cmp -s "$file" "$module/${file##*/}" || cp "$file" "$module/"
    done
    [ "$arch" = "$host_arch" ] || kbuild_args="ARCH=arm CROSS_COMPILE=$triplet-"
    # shellcheck disable=SC2086 # kbuild_args are words
    make -s -C "$module" KDIR="$headers" KCFLAGS=-Werror $kbuild_args >"$work/module.log" 2>&1 ||
        { cat "$work/module.log" >&2; die "the module did not build"; }
}

tool_built() {
    if [ "$arch" = "$host_arch" ] && ! $prebuilt; then
        cmake --preset dev >/dev/null
        cmake --build build -j "$(job_count)" --target mcuflash vm_responder >"$work/build.log" 2>&1 ||
            { cat "$work/build.log" >&2; die "the tool or the responder did not build"; }
    fi
    [ -x "$tool" ] || die "no tool at $tool"
    [ -x "$responder" ] || die "no responder at $responder"
    say "module, tool and responder built"
}

# --- initramfs -----------------------------------------------------------------------
# Debian's package of PROGRAM for the guest's architecture, unpacked once
# into build-vm/ARCH/NAME (again when VERSION_FILE's version moved on).
guest_package() { # PACKAGE FILE_IN_IT [VERSION]
    local dir=$work/${1%%:*}
    if [ ! -e "$dir/$2" ] || [ "$(cat "$dir/version" 2>/dev/null)" != "${3:-}" ]; then
        rm -rf "$dir"
        unpack_deb "$1" "$dir"
        echo "${3:-}" >"$dir/version"
    fi
    echo "$dir"
}

# FILE, and the libraries it needs, at the paths the binary's loader looks in.
copy_binary() { # FILE DEST
    local lib dir found interp
    cp "$1" "$stage/$2"
    interp=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    case $interp in
    */ld-musl-*) die "$1 is linked against musl: set VM_TOOL_ROOT to the folder of its loader and libraries (build-libc/run/musl-ARCH)" ;;
    esac
    if [ -n "$interp" ] && [ ! -e "$stage$interp" ]; then
        mkdir -p "$stage$(dirname "$interp")"
        if [ "$arch" = "$host_arch" ]; then cp -L "$interp" "$stage$interp"; else cp -L "/usr/$triplet$interp" "$stage$interp"; fi
    fi
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$stage/lib/$triplet/$lib" ] && continue
        found=""
        for dir in $libdirs; do
            [ -e "$dir/$lib" ] && { found=$dir/$lib; break; }
        done
        [ -n "$found" ] || die "$1 needs $lib, not found in $libdirs"
        mkdir -p "$stage/lib/$triplet"
        copy_binary "$found" "lib/$triplet/$lib"
    done
}

# --- a tool of another C library: VM_TOOL_ROOT ---------------------------------------
# A dynamic musl build, its loader, the loader's path file and the libraries
# it needs (its own libi2c.so.0, libc.so), from ROOT to the same paths in the
# guest: musl's loader looks only where /etc/ld-musl-ARCH.path says, and the
# guest's glibc folders hold nothing of musl's.
copy_musl_binary() { # FILE DEST ROOT
    local interp path_file dirs="/lib /usr/local/lib /usr/lib"
    interp=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    case ${interp##*/} in
    ld-musl-*.so.1) ;;
    *) die "VM_TOOL_ROOT is for a dynamic musl build; $1 asks for '${interp:-no loader}'" ;;
    esac
    [ -e "$3$interp" ] || die "no $interp in $3"
    mkdir -p "$stage$(dirname "$interp")"
    cp -L "$3$interp" "$stage$interp"
    # Folders, one a line or colon-separated; without the file, musl's default.
    path_file=/etc/$(basename "$interp" .so.1).path
    if [ -e "$3$path_file" ]; then
        dirs=$(tr ':' '\n' <"$3$path_file")
        mkdir -p "$stage/etc"
        cp "$3$path_file" "$stage$path_file"
    fi
    cp "$1" "$stage/$2"
    # shellcheck disable=SC2086 # a list of folders
    copy_rooted_libraries "$1" "$3" $dirs
}

copy_rooted_libraries() { # FILE ROOT DIR...
    local file=$1 root=$2 lib dir found
    shift 2
    for lib in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        found=""
        for dir in "$@"; do
            [ -e "$root$dir/$lib" ] && { found=$dir/$lib; break; }
        done
        [ -n "$found" ] || die "$file needs $lib, not found in $root under $*"
        [ -e "$stage$found" ] && continue
        mkdir -p "$stage$(dirname "$found")"
        cp -L "$root$found" "$stage$found"
        copy_rooted_libraries "$root$found" "$root" "$@"
    done
}

# --- update agents beside SWUpdate: VM_RAUC, VM_MENDER ---------------------------------
# RAUC mounts its bundles (squashfs, under dm-verity) through a loop device.
# The modules are always kept in the kernel's cache, so that runs with and
# without an agent share it; the agent's start loads them.
agent_modules() {
    [ "$arch" != amd64 ] || echo loop squashfs dm-verity
}
agent_module_builtin() { # MODULE_DIR MODULE
    grep -q "/$(echo "$2" | tr _ -)\.ko\$" "$1/modules.builtin" ||
        grep -q "/$(echo "$2" | tr - _)\.ko\$" "$1/modules.builtin"
}

# Debian's RAUC (examples/rauc): the host's rauc, which builds the bundles
# there, with the system bus a device runs it on, the host's dbus-daemon and
# its configuration, and the service's bus policy from rauc-service (not
# installed: it would let anyone on the host's bus start a root service).
rauc_copied() {
    local service version
    [ "$arch" = amd64 ] || die "VM_RAUC is for amd64 only"
    scripts/install_missing.sh agents
    copy_binary /usr/bin/rauc usr/bin/rauc
    copy_binary /usr/bin/dbus-daemon usr/bin/dbus-daemon
    mkdir -p "$stage/usr/share/dbus-1/system.d"
    cp /usr/share/dbus-1/system.conf "$stage/usr/share/dbus-1/"
    # The service's files are rauc's own source, at the installed rauc's version.
    version=$(dpkg-query -W -f '${Version}' rauc)
    service=$(guest_package rauc-service usr/share/dbus-1/system.d/de.pengutronix.rauc.conf "$version")
    cp "$service/usr/share/dbus-1/system.d/de.pengutronix.rauc.conf" "$stage/usr/share/dbus-1/system.d/"
    # The bus drops to its own user, and its clients look for it under
    # /var/run, as on a device.
    mkdir -p "$stage/var"
    ln -s /run "$stage/var/run"
    echo "messagebus:x:100:101::/nonexistent:/bin/false" >>"$stage/etc/passwd"
    echo "messagebus:x:101:" >>"$stage/etc/group"
}

# Debian's Mender client (examples/mender) as /usr/bin/mender. Unpacked,
# not installed: the package enables the client's root daemon on the host.
mender_copied() {
    local client version
    [ "$arch" = amd64 ] || die "VM_MENDER is for amd64 only"
    scripts/install_missing.sh agents
    version=$(apt_cache show --no-all-versions "mender-client:$arch" | sed -n 's/^Version: //p')
    client=$(guest_package "mender-client:$arch" usr/bin/mender "$version")
    copy_binary "$client/usr/bin/mender" usr/bin/mender
}

# --- the device's commands: gpio over sysfs or libgpiod, and the shells -------------
# Both forms of gpio (vm/guest/gpio-*.sh, each recording its call with
# called.sh): /usr/bin/gpio is the sysfs one, and the runner's gpio_form
# switches to the one over libgpiod's gpioset, which comes with its library
# from Debian's packages for the guest (unpacked, never installed). Debian's
# dash goes in beside busybox's ash, for the runner's system_shell.
guest_commands_copied() {
    local form gpiod libgpiod saved=$libdirs
    cp vm/guest/called.sh "$stage/usr/lib/vm/"
    for form in sysfs gpiod; do
        cp "vm/guest/gpio-$form.sh" "$stage/usr/lib/vm/gpio-$form"
    done
    ln -s /usr/lib/vm/gpio-sysfs "$stage/usr/bin/gpio"
    gpiod=$(guest_package "gpiod:$arch" usr/bin/gpioset)
    libgpiod=$(guest_package "libgpiod2:$arch" "usr/lib/$triplet/libgpiod.so.2")
    libdirs="$libgpiod/usr/lib/$triplet $libdirs"
    copy_binary "$gpiod/usr/bin/gpioset" usr/bin/gpioset
    libdirs=$saved
    if [ "$arch" = "$host_arch" ]; then
        copy_binary /bin/dash bin/dash
    else
        copy_binary "$(guest_package "dash:$arch" bin/dash)/bin/dash" bin/dash
    fi
}

# Rebuilt on every run (well under a second): it carries the current tool;
# each guest's scenarios come in an archive of their own after it
# (guest_initramfs). Unpacked and uncompressed, it costs the guest nothing.
initramfs_built() { # [SHELL_INPUT]
    local file standin i2c_tools program swupdate_deb swupdate_version strip_tool=strip
    stage=$run_dir/stage
    rm -rf "$stage"
    mkdir -p "$stage/bin" "$stage/sbin" "$stage/usr/bin" "$stage/usr/sbin" "$stage/usr/lib/vm" \
        "$stage/usr/libexec/vm" "$stage/etc/vm" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/scenarios"
    if [ "$arch" = "$host_arch" ]; then
        cp /bin/busybox "$stage/bin/busybox"
    else
        cp "$(guest_package "busybox-static:$arch" bin/busybox)/bin/busybox" "$stage/bin/busybox"
    fi
    # The scripts' interpreter; boot.sh installs the other applets.
    ln -s busybox "$stage/bin/sh"
    for file in boot.sh main.sh runner.sh scenario.sh helpers.sh; do
        cp "vm/guest/$file" "$stage/usr/lib/vm/"
    done
    cp vm/guest/init "$stage/init"
    cp vm/guest/inittab "$stage/etc/inittab"
    for standin in usr/bin/ubus sbin/signal-led.sh; do
        cp vm/guest/standin.sh "$stage/$standin"
    done
    guest_commands_copied
    echo "root:x:0:0:root:/root:/bin/sh" >"$stage/etc/passwd"
    echo "root:x:0:" >"$stage/etc/group"
    cat >"$stage/etc/vm/config" <<CONFIG
VM_MODULES="$load_list i2c-forward"
VM_EXIT=$exit_method
VM_SCENARIO_TIMEOUT=$scenario_timeout
CONFIG
    [ -z "${1:-}" ] || cp "$1" "$stage/etc/vm/shell-input"

    if [ -n "${VM_TOOL_ROOT:-}" ]; then
        copy_musl_binary "$tool" usr/sbin/mcuflash "$VM_TOOL_ROOT"
    else
        copy_binary "$tool" usr/sbin/mcuflash
    fi
    if [ "$arch" = "$host_arch" ]; then
        i2c_tools=/usr/sbin
    else
        i2c_tools=$(guest_package "i2c-tools:$arch" usr/sbin/i2cget)/usr/sbin
    fi
    for program in i2cdetect i2cget i2cset i2ctransfer i2cdump; do
        copy_binary "$i2c_tools/$program" "usr/sbin/$program"
    done
    # util-linux's flock(1), with which a device's scripts wait for the bus.
    if [ "$arch" = "$host_arch" ]; then
        copy_binary /usr/bin/flock usr/bin/flock
    else
        copy_binary "$(guest_package "util-linux:$arch" usr/bin/flock)/usr/bin/flock" usr/bin/flock
    fi
    if [ "${VM_SWUPDATE:-0}" = 1 ]; then
        # Debian's SWUpdate as /usr/bin/swupdate (examples/swupdate). Unpacked,
        # not installed: the package enables a root daemon and its socket on the
        # host. Its libraries are plain packages (the agents job of
        # scripts/packages.sh); 60 MiB more initramfs, so only on request.
        [ "$arch" = amd64 ] || die "VM_SWUPDATE is for amd64 only"
        scripts/install_missing.sh agents
        swupdate_version=$(apt_cache show --no-all-versions "swupdate:$arch" | sed -n 's/^Version: //p')
        swupdate_deb=$(guest_package "swupdate:$arch" usr/bin/swupdate "$swupdate_version")
        copy_binary "$swupdate_deb/usr/bin/swupdate" usr/bin/swupdate
    fi
    [ "${VM_RAUC:-0}" != 1 ] || rauc_copied
    [ "${VM_MENDER:-0}" != 1 ] || mender_copied
    cp "$responder" "$stage/usr/libexec/vm/responder"
    [ "$arch" = "$host_arch" ] || strip_tool=$triplet-strip
    $strip_tool "$stage/usr/libexec/vm/responder"

    mkdir -p "$stage/lib/modules/$abi/extra"
    cp -r "$kernel/modules/." "$stage/lib/modules/$abi/"
    cp "$module/i2c-forward.ko" "$stage/lib/modules/$abi/extra/"
    busybox depmod -b "$stage" "$abi"
    common_initramfs=$run_dir/common.cpio
    (cd "$stage" && find . | busybox cpio -o -H newc 2>/dev/null) >"$common_initramfs"
    rm -rf "$stage"
    say "initramfs ready ($(($(wc -c <"$common_initramfs") / 1024)) KiB)"
}

# A guest's initramfs: the common one, then its scenarios as a second
# archive, which the kernel unpacks over the first.
guest_initramfs() { # GUEST_DIR NAME...
    local dir=$1 name
    shift
    mkdir -p "$dir/extra/scenarios"
    for name in "$@"; do
        cp -r "$scenarios/$name" "$dir/extra/scenarios/"
    done
    initramfs=$dir/initramfs.cpio
    { cat "$common_initramfs"; (cd "$dir/extra" && find . | busybox cpio -o -H newc 2>/dev/null); } >"$initramfs"
    rm -rf "$dir/extra"
}

# --- guests --------------------------------------------------------------------------
# How many guests this run boots: VM_GUESTS, else the slots of the "guests"
# resource that CTest gave the test (RESOURCE_GROUPS), else the checkout's.
guests_wanted() {
    local i=0 count=${CTEST_RESOURCE_GROUP_COUNT:-0} given="" group
    if [ -n "${VM_GUESTS:-}" ]; then
        echo "$VM_GUESTS"
        return
    fi
    while [ "$i" -lt "$count" ]; do
        # CTEST_RESOURCE_GROUP_0_GUESTS=id:0,slots:3
        eval "group=\${CTEST_RESOURCE_GROUP_${i}_GUESTS:-}"
        [ -z "$group" ] || given=$((${given:-0} + ${group##*slots:}))
        i=$((i + 1))
    done
    echo "${given:-$(guest_slots)}"
}

# Holds one of the checkout's guest slots on descriptor 8 for as long as the
# (sub)shell and QEMU, which inherits it, live.
slot_taken() { # GUEST_NAME
    local slots n said=false
    slots=$(guest_slots)
    mkdir -p "$root/build-vm/slots"
    while :; do
        n=0
        while [ "$n" -lt "$slots" ]; do
            exec 8>"$root/build-vm/slots/$n"
            flock -n 8 && return
            n=$((n + 1))
        done
        exec 8>&-
        $said || echo "vm: $1 waits for one of the checkout's $slots guest slots" >&2
        said=true
        sleep 1
    done
}

# What a scenario costs a guest, in seconds: its last measured duration
# ($work/durations); never measured, its author's guess (NAME/cost), else
# one from its size (the image it flashes dominates): 3 s and a second for
# every 2 KiB.
scenario_costs() { # NAME...
    local name guess
    for name in "$@"; do
        guess=$(cat "$scenarios/$name/cost" 2>/dev/null) ||
            guess=$((3 + $(du -sk "$scenarios/$name" | cut -f1) / 2))
        echo "$name $guess"
    done | awk -v measured="$work/durations" '
        BEGIN { while ((getline line < measured) > 0) { split(line, f, " "); cost[f[1]] = f[2] } }
        { print $1, ($1 in cost) ? cost[$1] : $2 }'
}

# "GUEST NAME COST" lines: the longest scenario first, each to the guest
# with the least work so far.
guests_planned() { # GUESTS NAME...
    local guests=$1
    shift
    scenario_costs "$@" | sort -k2,2nr -k1,1 | awk -v n="$guests" '
        { best = 1; for (g = 2; g <= n; g++) if (load[g] < load[best]) best = g
          load[best] += $2; print best, $1, $2 }'
}

# Each scenario's duration as the guests' consoles give it ("vm: scenario
# NAME: 0 (from 3.10 s to 9.87 s)"), kept for the next run's plan.
durations_kept() {
    (
        flock 9
        {
            cat "$run_dir"/guest-*/console.log 2>/dev/null |
                sed -n 's/^vm: scenario \([^:]*\): .* (from \([0-9.]*\) s to \([0-9.]*\) s)$/\1 \2 \3/p' |
                awk '{ printf "%s %.1f\n", $1, $3 - $2 }'
            cat "$work/durations" 2>/dev/null
        } | awk '!seen[$1]++' | sort >"$work/durations.new"
        mv "$work/durations.new" "$work/durations"
    ) 9>"$work/.lock"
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
        -kernel "$kernel_image" -initrd "$initramfs" -append "console=$console quiet panic=-1 vm.mode=$mode" \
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
# standard output with PREFIX before each line.
boot_batch() { # LIMIT [PREFIX]
    local status_file=$guest_dir/qemu.status
    boot_started=$(date +%s.%N)
    {
        rc=0
        qemu_run "$1" -serial stdio </dev/null || rc=$?
        echo "$rc" >"$status_file"
    } | tr -d '\r' | tee "$console_log" | sed "s/^/${2:-}/"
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

# One guest of a run, in a subshell: its slot, its scenarios, its boot; its
# results in $run_dir/guest-N/results, its exit status (as vm.sh's) in
# $run_dir/guest-N/exit.
guest_played() { # N NAME...
    local n=$1 count limit booted finished
    shift
    count=$#
    guest_dir=$run_dir/guest-$n
    mkdir -p "$guest_dir"
    stream=$guest_dir/results.tar
    console_log=$guest_dir/console.log
    results=$guest_dir/results
    trap 'echo $? >"$guest_dir/exit"' EXIT
    slot_taken "guest $n"
    guest_initramfs "$guest_dir" "$@"
    limit=${VM_TIMEOUT:-$((60 + count * (scenario_timeout + 5)))}
    say "guest $n: booting for $count scenarios (at most ${limit}s)"
    boot_batch "$limit" "[$n] "
    results_collected
    guest_status_checked "$limit"
    booted=$(sed -n 's/^booted //p' "$results/.vm/times")
    finished=$(sed -n 's/^finished //p' "$results/.vm/times")
    say "guest $n: boot ${booted}s, $count scenarios $(echo "$finished $booted" | awk '{ printf "%.2f", $1 - $2 }')s, QEMU ${qemu_seconds}s"
    [ "$guest" != 2 ] || cat "$results/.vm/setup-failed" >&2
    exit "$guest"
}

run_main() {
    local names count guests n status=0 plan dir name
    initramfs_built
    cache_unlock
    names=$(cd "$scenarios" && find . -mindepth 2 -maxdepth 2 -name run.sh | sed 's|^\./||; s|/run\.sh$||' | sort)
    count=$(echo "$names" | grep -c .) || true
    guests=$(guests_wanted)
    [ "$guests" -le "$count" ] || guests=$count
    [ "$guests" -ge 1 ] || guests=1
    # shellcheck disable=SC2086 # scenario names without blanks
    plan=$(guests_planned "$guests" $names)
    say "$count scenarios on $guests guests"
    n=1
    while [ "$n" -le "$guests" ]; do
        # In name order within a guest, as the guest's runner plays them.
        # shellcheck disable=SC2046 # scenario names without blanks
        (guest_played "$n" $(echo "$plan" | awk -v n="$n" '$1 == n { print $2 }' | sort)) &
        n=$((n + 1))
    done
    wait
    durations_kept
    # The guests' folders merged into RESULTS; the run's status is the worst guest's.
    mkdir -p "$results"
    rm -rf "$results/.vm"
    mkdir -p "$results/.vm"
    echo "$plan" | sort -k1,1n -k2,2 >"$results/.vm/plan"
    n=1
    while [ "$n" -le "$guests" ]; do
        dir=$run_dir/guest-$n
        for name in $(echo "$plan" | awk -v n="$n" '$1 == n { print $2 }'); do
            rm -rf "${results:?}/$name"
            [ ! -d "$dir/results/$name" ] || mv "$dir/results/$name" "$results/$name"
        done
        [ ! -d "$dir/results/.vm" ] || mv "$dir/results/.vm" "$results/.vm/guest-$n"
        [ "$(cat "$dir/exit" 2>/dev/null || echo 3)" -le "$status" ] || status=$(cat "$dir/exit" 2>/dev/null || echo 3)
        n=$((n + 1))
    done
    echo "$status" >"$results/.vm/status"
    echo "vm: $count scenarios on $guests guests, whole command $(elapsed "$started")s; results in $results" >&2
    exit "$status"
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
    initramfs_built "$input"
    cache_unlock
    guest_dir=$run_dir/guest-1
    mkdir -p "$guest_dir"
    stream=$guest_dir/results.tar
    console_log=""
    slot_taken "the shell's guest"
    # shellcheck disable=SC2046 # scenario names without blanks
    guest_initramfs "$guest_dir" $([ -z "$scenarios" ] || ls "$scenarios")
    if [ -z "$input" ]; then
        boot_interactive
    else
        console_log=$guest_dir/console.log
        boot_batch "${VM_TIMEOUT:-}"
    fi
    results_collected shell
    guest_status_checked "${VM_TIMEOUT:-}"
    echo "vm: the shell's \$RESULT is in $results/shell" >&2
    [ "$guest" != 2 ] || cat "$results/.vm/setup-failed" >&2
    exit "$guest"
}

parse_arguments "$@"
machine_setup "$arch"
packages_checked
cache_lock
run_dir_made
packages_ready
kernel_ready
module_built
tool_built
"${mode}_main"

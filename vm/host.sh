#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device: a QEMU guest (TCG) booting Debian's own kernel with a
# busybox initramfs, where the i2c-forward module makes I2C bus 0, the
# responder answers it, stand-ins play gpio, ubus and the LED script, busybox
# syslogd keeps the log, and the real mcuflash runs with the host's copies of
# its libraries.
#
#   scripts/vm.sh [--arch amd64|armhf] run SCENARIOS_DIR RESULTS_DIR
#   scripts/vm.sh [--arch amd64|armhf] shell [SCENARIOS_DIR]
#
# run: every SCENARIOS_DIR/NAME/run.sh in one boot; RESULTS_DIR/NAME/ gets
# what the scenario produced (see vm/README.md), RESULTS_DIR/.vm/ the run's
# console, kernel log and timings. Exit status: 0 every scenario ran to its
# end, 1 a scenario hit its timeout, 2 the guest could not be set up, 3 the
# guest did not finish (QEMU's timeout, a crash).
# shell: the same guest with an interactive shell on the console; `exit`
# powers it off, Ctrl-A X ends QEMU at once.
#
# Installs what is missing, builds into build-vm/ARCH/ (cached). Settings:
#   VM_TOOL=PATH             the mcuflash binary (default: build/mcuflash, or
#                            build-cross-armhf/mcuflash)
#   VM_RESPONDER=PATH        the responder (default: build/vm/responder, or
#                            build-cross-armhf/vm/responder); with both given,
#                            nothing is built (the tests build them)
#   VM_SCENARIO_TIMEOUT=S    a scenario's time limit (default 120)
#   VM_TIMEOUT=S             the whole boot's limit (default 60 + 5 + the
#                            scenario limit for each scenario)
#   VM_SWUPDATE=1            Debian's swupdate in the guest too (amd64)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s.%N)
say() { echo "vm: $* [$(elapsed "$started")s]" >&2; }
elapsed() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
usage() {
    echo "usage: scripts/vm.sh [--arch amd64|armhf] run SCENARIOS_DIR RESULTS_DIR | shell [SCENARIOS_DIR]" >&2
    exit 2
}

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
    [ $# -le 2 ] || usage
    scenarios=${2:-}
    ;;
*) usage ;;
esac
if [ -n "$scenarios" ] && [ ! -d "$scenarios" ]; then
    echo "vm: no folder $scenarios" >&2
    exit 2
fi

# --- what differs between the architectures ------------------------------------
case $arch in
amd64)
    triplet=x86_64-linux-gnu
    flavour=amd64
    qemu="qemu-system-x86_64"
    qemu_package="qemu-system-x86"
    console=ttyS0
    exit_method=isa-debug-exit
    # No SMBus controller of the machine's own, so bus 0 is free for ours.
    machine="-machine q35,smbus=off -device isa-debug-exit,iobase=0xf4,iosize=0x04"
    serial_bus=virtio-serial-pci
    # virtio's transport is a module here; I2C itself is built in.
    modules="virtio_pci virtio_console i2c-dev"
    tool_default=build/mcuflash
    responder=build/vm/responder
    ;;
armhf)
    triplet=arm-linux-gnueabihf
    flavour=armmp
    qemu="qemu-system-arm"
    qemu_package="qemu-system-arm"
    console=ttyAMA0
    exit_method=poweroff
    machine="-M virt -cpu cortex-a15"
    serial_bus=virtio-serial-device
    modules="virtio_mmio virtio_console i2c-dev"
    tool_default=build-cross-armhf/mcuflash
    responder=build-cross-armhf/vm/responder
    ;;
*)
    echo "vm: unknown architecture '$arch' (amd64, armhf)" >&2
    exit 2
    ;;
esac
tool=${VM_TOOL:-$tool_default}
prebuilt=false
[ -n "${VM_TOOL:-}" ] && [ -n "${VM_RESPONDER:-}" ] && prebuilt=true
responder=${VM_RESPONDER:-$responder}
scenario_timeout=${VM_SCENARIO_TIMEOUT:-120}
work=$root/build-vm/$arch
mkdir -p "$work"
# One run of a guest at a time per checkout: they share the kernel, the
# initramfs and the results stream in $work.
exec 9>"$work/.lock"
if ! flock -n 9; then
    echo "vm: waiting for another run of the $arch guest in this checkout" >&2
    flock 9
fi

# --- packages ------------------------------------------------------------------------
# apt-get download PACKAGE into DIR; as root, without apt's warning that it
# cannot drop to its sandbox user for a folder that user cannot write.
download() { # PACKAGE DIR
    local sandbox=""
    [ "$(id -u)" = 0 ] && sandbox="-o APT::Sandbox::User=root"
    mkdir -p "$2"
    # shellcheck disable=SC2086 # sandbox holds words
    (cd "$2" && "$root/scripts/apt_lock.sh" shared apt-get download $sandbox "$1" >/dev/null)
}
host_packages="$qemu_package busybox-static i2c-tools xz-utils make gcc g++ cmake libgtest-dev libi2c-dev"
# shellcheck disable=SC2086 # a list of words
scripts/install_missing.sh vm $host_packages
# Debian's kernel metapackage names the current ABI; security updates move it.
kernel_abi() {
    scripts/apt_lock.sh shared apt-cache depends "linux-image-$flavour:$arch" 2>/dev/null |
        sed -n "s/^ *Depends: linux-image-\([0-9.]*-[0-9]*-$flavour\)\(:$arch\)\{0,1\}\$/\1/p" | head -1
}
if [ "$arch" != "$(dpkg --print-architecture)" ] && ! $prebuilt; then
    # The cross build adds the architecture and its cross compiler.
    scripts/cross.sh --build-only "$arch" >"$work/cross.log" 2>&1 || { cat "$work/cross.log" >&2; exit 2; }
fi
abi=$(kernel_abi)
if [ -z "$abi" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo scripts/apt_lock.sh shared apt-get -o DPkg::Lock::Timeout=600 update -qq
    abi=$(kernel_abi)
fi
[ -n "$abi" ] || { echo "vm: cannot tell the ABI of linux-image-$flavour:$arch" >&2; exit 2; }
headers=/usr/src/linux-headers-$abi
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    scripts/install_missing.sh vm "linux-headers-$abi"
else
    # The target's headers package wants the target's gcc-12, which would
    # replace the host's: unpack it beside the host's kbuild tools instead.
    base=${abi%-"$flavour"}
    scripts/install_missing.sh vm "linux-headers-$base-common" "linux-kbuild-$(echo "$base" | cut -d. -f1,2)"
    unpacked_headers=$work/headers-$abi
    headers=$unpacked_headers/usr/src/linux-headers-$abi
    if [ ! -e "$headers/Makefile" ]; then
        rm -rf "$unpacked_headers"
        download "linux-headers-$abi:$arch" "$unpacked_headers/download"
        dpkg-deb -x "$unpacked_headers"/download/*.deb "$unpacked_headers"
        for link in scripts tools; do
            ln -sfn "$(readlink -f "/usr/src/linux-headers-$base-common/$link")" "$headers/$link"
        done
        rm -rf "$unpacked_headers/download"
    fi
fi
say "packages ready (kernel $abi)"

# --- kernel: Debian's image, unpacked, never installed ------------------------------
# Installing linux-image-* on the host would run its initramfs and boot loader
# hooks for nothing (and cannot work for another architecture); the image
# only has to be unpacked. Only the modules the guest loads are kept.
kernel=$work/kernel-$abi
wanted="$modules at24"
if [ ! -e "$kernel/ready" ] || [ "$(cat "$kernel/ready")" != "$wanted" ]; then
    rm -rf "$kernel"
    download "linux-image-$abi:$arch" "$kernel/download"
    dpkg-deb -x "$kernel"/download/*.deb "$kernel/unpacked"
    busybox depmod -b "$kernel/unpacked" "$abi"
    moddir=$kernel/unpacked/lib/modules/$abi
    # i2c-core is built into some kernels and a module in others.
    [ -e "$moddir/kernel/drivers/i2c/i2c-core.ko" ] && wanted="i2c-core $wanted"
    needed=""
    for module in $wanted; do
        path=$(awk -v m="$module" '
            { f = $1; sub(":$", "", f); n = f; sub(".*/", "", n); sub("\\.ko$", "", n)
              gsub("-", "_", n); gsub("-", "_", m) }
            n == m { print $0; exit }' "$moddir/modules.dep")
        [ -n "$path" ] || { echo "vm: kernel $abi has no module $module" >&2; exit 2; }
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
        [ -s "$kernel/vmlinux" ] || { echo "vm: cannot unpack $vmlinuz" >&2; exit 2; }
    else
        cp "$vmlinuz" "$kernel/vmlinuz"
    fi
    cp "$kernel/unpacked/boot/config-$abi" "$kernel/config"
    rm -rf "$kernel/unpacked" "$kernel/download"
    echo "$modules at24" >"$kernel/ready"
    # Kernels (and their module builds and headers) that an update replaced.
    find "$work" -maxdepth 1 \( -name 'kernel-*' -o -name 'module-*' -o -name 'headers-*' \) \
        ! -name "*-$abi" -exec rm -rf {} +
    say "kernel $abi unpacked"
fi
if [ "$arch" = amd64 ]; then kernel_image=$kernel/vmlinux; else kernel_image=$kernel/vmlinuz; fi
load_list=$modules
[ -n "$(find "$kernel/modules" -name i2c-core.ko)" ] && load_list="i2c-core $load_list"

# --- the adapter module --------------------------------------------------------------
module=$work/module-$abi
mkdir -p "$module"
for file in vm/module/i2c-forward.c vm/module/i2c_forward.h vm/module/Kbuild vm/module/Makefile; do
    cmp -s "$file" "$module/${file##*/}" || cp "$file" "$module/"
done
kbuild_args=""
[ "$arch" = armhf ] && kbuild_args="ARCH=arm CROSS_COMPILE=$triplet-"
# shellcheck disable=SC2086 # kbuild_args are words
make -s -C "$module" KDIR="$headers" KCFLAGS=-Werror $kbuild_args >"$work/module.log" 2>&1 ||
    { cat "$work/module.log" >&2; exit 2; }

# --- tool and responder --------------------------------------------------------------
if [ "$arch" = amd64 ] && ! $prebuilt; then
    cmake --preset dev >/dev/null
    cmake --build build -j 2 --target mcuflash vm_responder >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; exit 2; }
fi
[ -x "$tool" ] || { echo "vm: no tool at $tool" >&2; exit 2; }
[ -x "$responder" ] || { echo "vm: no responder at $responder" >&2; exit 2; }
say "module, tool and responder built"

# --- initramfs -----------------------------------------------------------------------
# Rebuilt on every run (well under a second): it carries the scenarios and
# the current tool. Unpacked and uncompressed, it costs the guest nothing.
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/sbin" "$stage/usr/bin" "$stage/usr/sbin" "$stage/usr/lib/vm" \
    "$stage/usr/libexec/vm" "$stage/etc/vm" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/scenarios"
if [ "$arch" = amd64 ]; then
    cp /bin/busybox "$stage/bin/busybox"
else
    busybox_deb=$work/busybox
    if [ ! -x "$busybox_deb/bin/busybox" ]; then
        rm -rf "$busybox_deb"
        download "busybox-static:$arch" "$busybox_deb/download"
        dpkg-deb -x "$busybox_deb"/download/*.deb "$busybox_deb"
    fi
    cp "$busybox_deb/bin/busybox" "$stage/bin/busybox"
fi
# The scripts' interpreter; boot.sh installs the other applets.
ln -s busybox "$stage/bin/sh"
for file in boot.sh main.sh runner.sh scenario.sh helpers.sh; do
    cp "vm/guest/$file" "$stage/usr/lib/vm/"
done
cp vm/guest/init "$stage/init"
cp vm/guest/inittab "$stage/etc/inittab"
for standin in usr/bin/gpio usr/bin/ubus sbin/signal-led.sh; do
    cp vm/guest/standin.sh "$stage/$standin"
done
echo "root:x:0:0:root:/root:/bin/sh" >"$stage/etc/passwd"
echo "root:x:0:" >"$stage/etc/group"
cat >"$stage/etc/vm/config" <<CONFIG
VM_MODULES="$load_list i2c-forward"
VM_EXIT=$exit_method
VM_SCENARIO_TIMEOUT=$scenario_timeout
CONFIG

# Libraries from the host (or the target's multiarch packages), at the paths
# the binary's loader looks in.
libdirs="/lib/$triplet /usr/lib/$triplet /usr/$triplet/lib"
copy_binary() { # FILE DEST
    local lib dir found interp
    cp "$1" "$stage/$2"
    interp=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    if [ -n "$interp" ] && [ ! -e "$stage$interp" ]; then
        mkdir -p "$stage$(dirname "$interp")"
        cp -L "$interp" "$stage$interp" 2>/dev/null || cp -L "/usr/$triplet$interp" "$stage$interp"
    fi
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$stage/lib/$triplet/$lib" ] && continue
        found=""
        for dir in $libdirs; do
            [ -e "$dir/$lib" ] && { found=$dir/$lib; break; }
        done
        [ -n "$found" ] || { echo "vm: $1 needs $lib, not found in $libdirs" >&2; exit 2; }
        mkdir -p "$stage/lib/$triplet"
        copy_binary "$found" "lib/$triplet/$lib"
    done
}
copy_binary "$tool" usr/sbin/mcuflash
if [ "$arch" = amd64 ]; then
    i2c_tools=/usr/sbin
else
    i2c_tools_deb=$work/i2c-tools
    if [ ! -x "$i2c_tools_deb/usr/sbin/i2cget" ]; then
        rm -rf "$i2c_tools_deb"
        download "i2c-tools:$arch" "$i2c_tools_deb/download"
        dpkg-deb -x "$i2c_tools_deb"/download/*.deb "$i2c_tools_deb"
    fi
    i2c_tools=$i2c_tools_deb/usr/sbin
fi
for program in i2cdetect i2cget i2cset i2ctransfer i2cdump; do
    copy_binary "$i2c_tools/$program" "usr/sbin/$program"
done
# util-linux's flock(1), with which a device's scripts wait for the bus.
if [ "$arch" = amd64 ]; then
    flock_bin=/usr/bin/flock
else
    util_linux_deb=$work/util-linux
    if [ ! -x "$util_linux_deb/usr/bin/flock" ]; then
        rm -rf "$util_linux_deb"
        download "util-linux:$arch" "$util_linux_deb/download"
        dpkg-deb -x "$util_linux_deb"/download/*.deb "$util_linux_deb"
    fi
    flock_bin=$util_linux_deb/usr/bin/flock
fi
copy_binary "$flock_bin" usr/bin/flock
if [ "${VM_SWUPDATE:-0}" = 1 ]; then
    # Debian's SWUpdate as /usr/bin/swupdate (examples/swupdate). Unpacked,
    # not installed: the package enables a root daemon and its socket on the
    # host. Its libraries are plain packages; 60 MiB more initramfs, so only
    # on request.
    [ "$arch" = amd64 ] || { echo "vm: VM_SWUPDATE is for amd64 only" >&2; exit 2; }
    swupdate_deb=$work/swupdate
    # Unpacked again when an update moves the package on.
    swupdate_version=$(apt-cache show --no-all-versions "swupdate:$arch" | sed -n 's/^Version: //p')
    if [ ! -x "$swupdate_deb/usr/bin/swupdate" ] || [ "$(cat "$swupdate_deb/version" 2>/dev/null)" != "$swupdate_version" ]; then
        rm -rf "$swupdate_deb"
        download "swupdate:$arch" "$swupdate_deb/download"
        dpkg-deb -x "$swupdate_deb"/download/*.deb "$swupdate_deb"
        rm -rf "$swupdate_deb/download"
        echo "$swupdate_version" >"$swupdate_deb/version"
    fi
    # shellcheck disable=SC2046 # a list of words
    scripts/install_missing.sh vm $(apt-cache depends "swupdate:$arch" |
        sed -n 's/^ *Depends: \(lib[^ <>]*\|zlib1g\)$/\1/p' | grep -v '^libswupdate')
    copy_binary "$swupdate_deb/usr/bin/swupdate" usr/bin/swupdate
fi
cp "$responder" "$stage/usr/libexec/vm/responder"
strip_tool="strip"
[ "$arch" = amd64 ] || strip_tool=$triplet-strip
$strip_tool "$stage/usr/libexec/vm/responder"

mkdir -p "$stage/lib/modules/$abi/extra"
cp -r "$kernel/modules/." "$stage/lib/modules/$abi/"
cp "$module/i2c-forward.ko" "$stage/lib/modules/$abi/extra/"
busybox depmod -b "$stage" "$abi"
if [ -n "$scenarios" ]; then
    cp -r "$scenarios/." "$stage/scenarios/"
fi
initramfs=$work/initramfs.cpio
(cd "$stage" && find . | busybox cpio -o -H newc 2>/dev/null) >"$initramfs"
say "initramfs ready ($(($(wc -c <"$initramfs") / 1024)) KiB)"

# --- boot --------------------------------------------------------------------------
stream=$work/results.tar
rm -f "$stream"
: >"$stream"
append="console=$console quiet panic=-1 vm.mode=$mode"
# shellcheck disable=SC2086 # machine holds words
set -- $machine -m 512 -smp 1 -nodefaults -display none -no-reboot \
    -kernel "$kernel_image" -initrd "$initramfs" -append "$append" \
    -device "$serial_bus" -chardev "file,id=results,path=$stream" \
    -device virtserialport,chardev=results,name=results
if [ "$mode" = shell ]; then
    echo "vm: booting a shell; 'exit' powers the guest off, Ctrl-A X ends QEMU" >&2
    rc=0
    "$qemu" "$@" -serial mon:stdio || rc=$?
    # With isa-debug-exit QEMU ends with 2 * the guest's status + 1.
    [ "$exit_method" = isa-debug-exit ] && [ $((rc % 2)) = 1 ] && rc=$(((rc - 1) / 2))
    exit "$rc"
fi

count=$(find "$stage/scenarios" -mindepth 2 -maxdepth 2 -name run.sh | wc -l)
limit=${VM_TIMEOUT:-$((60 + count * (scenario_timeout + 5)))}
say "booting for $count scenarios (at most ${limit}s)"
boot_started=$(date +%s.%N)
console_log=$work/console.log
qemu_status=$work/qemu.status
{
    rc=0
    timeout -k 5 "$limit" "$qemu" "$@" -serial stdio </dev/null || rc=$?
    echo "$rc" >"$qemu_status"
} | tr -d '\r' | tee "$console_log"
rc=$(cat "$qemu_status")
qemu_seconds=$(elapsed "$boot_started")

# --- results -----------------------------------------------------------------------
mkdir -p "$results"
for dir in "$stage"/scenarios/*/; do
    [ -d "$dir" ] && rm -rf "${results:?}/$(basename "$dir")"
done
rm -rf "$results/.vm"
tar -x -i -f "$stream" -C "$results" 2>/dev/null || true
mkdir -p "$results/.vm"
cp "$console_log" "$results/.vm/console.log"

guest=""
[ -e "$results/.vm/status" ] && guest=$(cat "$results/.vm/status")
if [ -z "$guest" ]; then
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
        echo "vm: the guest did not finish within ${limit}s" >&2
    else
        echo "vm: the guest ended without a result (QEMU status $rc); see $results/.vm/console.log" >&2
    fi
    exit 3
fi
if [ "$exit_method" = isa-debug-exit ] && [ "$rc" != $((guest * 2 + 1)) ]; then
    echo "vm: QEMU's status $rc does not match the guest's $guest" >&2
    exit 3
fi
booted=$(sed -n 's/^booted //p' "$results/.vm/times")
finished=$(sed -n 's/^finished //p' "$results/.vm/times")
echo "vm: boot ${booted}s, scenarios $(echo "$finished $booted" | awk '{ printf "%.2f", $1 - $2 }')s, QEMU ${qemu_seconds}s, whole command $(elapsed "$started")s; results in $results" >&2
[ "$guest" = 2 ] && cat "$results/.vm/setup-failed" >&2
exit "$guest"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The virtual device's guest image, made once and kept in build-vm/ARCH/
# (every boot of vm/boot.sh starts from it): Debian's own kernel, unpacked
# with the modules the guest loads; the i2c-forward module built against
# its headers; and the initramfs every boot starts from (busybox and its
# init, Debian's dash, i2c-tools and flock, both forms of gpio with
# libgpiod's gpioset, the stand-ins and the guest's scripts, the modules),
# build-vm/ARCH/image/base.cpio, with a layer for each update agent asked
# for (AGENT.cpio: Debian's swupdate, rauc with dbus-daemon, or the mender
# client, unpacked, never installed). The tool, the responder and the
# scenarios are each boot's own (vm/boot.sh). An archive is made again only
# when a file it is made from changed (image/LAYER.inputs), the kernel when
# Debian's moved on. Installs what is missing; status 2 when the image
# cannot be made.
#
#   vm/image.sh [--arch amd64|armhf] [swupdate|rauc|mender...]
#
# image/config holds what a boot needs to know of it (the kernel's ABI and
# image, the modules to load), image/LAYER.files each archive's paths.
set -eu
cd "$(dirname "$0")/.."
tag=vm
die_status=2
. scripts/lib.sh
. scripts/packages.sh
. vm/lib.sh
arch=amd64
if [ "${1:-}" = --arch ]; then
    [ $# -ge 2 ] || die "usage: vm/image.sh [--arch amd64|armhf] [swupdate|rauc|mender...]"
    arch=$2
    shift 2
fi
for agent in "$@"; do
    case $agent in
    swupdate | rauc | mender) [ "$arch" = amd64 ] || die "the $agent layer is for amd64 only" ;;
    *) die "no layer '$agent' (swupdate, rauc, mender)" ;;
    esac
done
vm_machine "$arch"

# One image build at a time in a checkout; the boots that use it take no lock.
exec 9>"$work/.lock"
if ! flock -n 9; then
    echo "vm: waiting for another build of the $arch guest image in this checkout" >&2
    flock 9
fi

# --- packages: installed, or unpacked for the guest ----------------------------------
packages_ready() {
    local base link
    scripts/install_missing.sh "vm-$arch"
    abi=$(kernel_abi "$arch") || die "cannot tell the ABI of linux-image-$flavour:$arch"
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

# --- the adapter module ----------------------------------------------------------------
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

# --- the archives ----------------------------------------------------------------------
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

# A file of the checkout's or the host's as it is.
copy_into() { # FILE DEST
    mkdir -p "$stage/$(dirname "$2")"
    cp "$1" "$stage/$2"
    stage_input "$1"
}

# --- the device's commands: gpio over sysfs or libgpiod, and the shells -------------
# Both forms of gpio (vm/guest/gpio-*.sh, each recording its call with
# called.sh): /usr/bin/gpio is the sysfs one, and the runner's gpio_form
# switches to the one over libgpiod's gpioset, which comes with its library
# from Debian's packages for the guest (unpacked, never installed). Debian's
# dash goes in beside busybox's ash, for the runner's system_shell.
guest_commands_copied() {
    local form gpiod libgpiod saved=$libdirs
    copy_into vm/guest/called.sh usr/lib/vm/called.sh
    for form in sysfs gpiod; do
        copy_into "vm/guest/gpio-$form.sh" "usr/lib/vm/gpio-$form"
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

# What every boot starts from.
base_staged() {
    local file standin i2c_tools program
    mkdir -p "$stage/bin" "$stage/sbin" "$stage/usr/bin" "$stage/usr/sbin" "$stage/usr/lib/vm" \
        "$stage/usr/libexec/vm" "$stage/etc/vm" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/scenarios"
    if [ "$arch" = "$host_arch" ]; then
        copy_into /bin/busybox bin/busybox
    else
        copy_into "$(guest_package "busybox-static:$arch" bin/busybox)/bin/busybox" bin/busybox
    fi
    # The scripts' interpreter; boot.sh installs the other applets.
    ln -s busybox "$stage/bin/sh"
    for file in boot.sh main.sh runner.sh scenario.sh helpers.sh; do
        copy_into "vm/guest/$file" "usr/lib/vm/$file"
    done
    copy_into vm/guest/init init
    copy_into vm/guest/inittab etc/inittab
    for standin in usr/bin/ubus sbin/signal-led.sh; do
        copy_into vm/guest/standin.sh "$standin"
    done
    guest_commands_copied
    echo "root:x:0:0:root:/root:/bin/sh" >"$stage/etc/passwd"
    echo "root:x:0:" >"$stage/etc/group"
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
    mkdir -p "$stage/lib/modules/$abi/extra"
    cp -r "$kernel/modules/." "$stage/lib/modules/$abi/"
    find "$kernel/modules" -type f >>"$stage_inputs"
    copy_into "$module/i2c-forward.ko" "lib/modules/$abi/extra/i2c-forward.ko"
    busybox depmod -b "$stage" "$abi"
}

# Debian's SWUpdate as /usr/bin/swupdate (examples/swupdate). Unpacked, not
# installed: the package enables a root daemon and its socket on the host.
# Its libraries are plain packages (the agents job of scripts/packages.sh).
swupdate_copied() { package_binary_copied swupdate usr/bin/swupdate; }

# PACKAGE's program PATH, from the guest architecture's candidate version,
# unpacked and copied in with its libraries.
package_binary_copied() { # PACKAGE PATH
    local deb version
    scripts/install_missing.sh agents
    version=$(apt_cache show --no-all-versions "$1:$arch" | sed -n 's/^Version: //p')
    deb=$(guest_package "$1:$arch" "$2" "$version")
    copy_binary "$deb/$2" "$2"
}

# --- the update agents' layers ----------------------------------------------------------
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
    scripts/install_missing.sh agents
    copy_binary /usr/bin/rauc usr/bin/rauc
    copy_binary /usr/bin/dbus-daemon usr/bin/dbus-daemon
    mkdir -p "$stage/usr/share/dbus-1/system.d"
    copy_into /usr/share/dbus-1/system.conf usr/share/dbus-1/system.conf
    # The service's files are rauc's own source, at the installed rauc's version.
    version=$(dpkg-query -W -f '${Version}' rauc)
    service=$(guest_package rauc-service usr/share/dbus-1/system.d/de.pengutronix.rauc.conf "$version")
    copy_into "$service/usr/share/dbus-1/system.d/de.pengutronix.rauc.conf" \
        usr/share/dbus-1/system.d/de.pengutronix.rauc.conf
    # The bus drops to its own user, and its clients look for it under
    # /var/run, as on a device.
    mkdir -p "$stage/var"
    ln -s /run "$stage/var/run"
    # The layer's passwd and group replace the base's: root's lines too.
    mkdir -p "$stage/etc"
    printf 'root:x:0:0:root:/root:/bin/sh\nmessagebus:x:100:101::/nonexistent:/bin/false\n' >"$stage/etc/passwd"
    printf 'root:x:0:\nmessagebus:x:101:\n' >"$stage/etc/group"
}

# Debian's Mender client (examples/mender) as /usr/bin/mender. Unpacked,
# not installed: the package enables the client's root daemon on the host.
mender_copied() { package_binary_copied mender-client usr/bin/mender; }

# The state of the files an archive was made from: one line each.
inputs_state() { # LIST
    sort -u "$1" | xargs -r -d '\n' stat -L -c '%n %s %Y'
}

# image/LAYER.cpio, made by STAGE_FUNCTION into $stage, unless the files it
# was made from are as they were.
layer_made() { # LAYER STAGE_FUNCTION
    local layer=$1 made=$image/$1
    mkdir -p "$image"
    if [ -e "$made.cpio" ] && [ -e "$made.inputs" ] && [ -e "$made.list" ] &&
        [ "$(inputs_state "$made.list")" = "$(cat "$made.inputs")" ]; then
        return
    fi
    stage=$work/stage-$layer
    rm -rf "$stage" "$made.cpio" "$made.inputs"
    mkdir -p "$stage"
    stage_inputs=$made.list
    : >"$stage_inputs"
    stage_input vm/image.sh
    stage_input vm/lib.sh
    "$2"
    stage_archived "$made.cpio.new"
    (cd "$stage" && find . ! -type d | sed 's|^\.||') >"$made.files"
    inputs_state "$made.list" >"$made.inputs"
    mv "$made.cpio.new" "$made.cpio"
    rm -rf "$stage"
    stage_inputs=""
    say "$layer archive made ($(($(wc -c <"$made.cpio") / 1024)) KiB)"
}

packages_ready
kernel_ready
module_built
layer_made base base_staged
image_files=$image/base.files
for agent in "$@"; do
    layer_made "$agent" "${agent}_copied"
done
cat >"$image/config.new" <<CONFIG
image_abi=$abi
image_kernel=$kernel_image
image_modules="$load_list i2c-forward"
CONFIG
mv "$image/config.new" "$image/config"

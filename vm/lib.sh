# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# shellcheck disable=SC2034,SC2154 # the machine's facts are for the sourcing
# script, which sets $arch, $stage and $libdirs
# What the virtual device's two halves share (vm/image.sh makes the guest
# image, vm/boot.sh boots it and brings the results back); sourced after
# scripts/lib.sh, from the checkout:
#
#   vm_machine ARCH              the machine of ARCH: triplet, flavour, qemu,
#                                console, exit_method, machine, serial_bus,
#                                modules, host_arch; work (build-vm/ARCH) and
#                                image (its guest image, vm/image.sh's)
#   say MESSAGE                  MESSAGE on stderr, with the seconds since $started
#   copy_binary FILE DEST        FILE into $stage/DEST, with the libraries it
#                                needs from $libdirs (those $image_files lists
#                                are in the image already)
#   copy_musl_binary FILE DEST ROOT
#                                a dynamic musl build, its loader and libraries
#                                from ROOT to the same paths
started=${started:-$(date +%s.%N)}
say() { echo "vm: $* [$(elapsed "$started")s]" >&2; }
elapsed() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }

# What the machine of each architecture is; the rest is arches.txt's.
vm_machine() { # ARCH
    [ "$(arch_names qemu-system | grep -cx "$1")" = 1 ] ||
        die "unknown architecture '$1' ($(arch_names qemu-system | tr '\n' ' ' | sed 's/ $//'))"
    triplet=$(arch_field "$1" gnu-triplet)
    flavour=$(arch_field "$1" kernel-flavour)
    qemu=$(arch_field "$1" qemu-system)
    host_arch=$(dpkg --print-architecture)
    case $1 in
    amd64)
        console=ttyS0
        # The kernel's check of the IO-APIC timer counts on the guest
        # getting its share of a core; a loaded host's TCG guest fails it
        # and panics at boot ("IO-APIC + timer doesn't work").
        kernel_args=no_timer_check
        exit_method=isa-debug-exit
        # No SMBus controller of the machine's own, so bus 0 is free for ours.
        machine="-machine q35,smbus=off -device isa-debug-exit,iobase=0xf4,iosize=0x04"
        serial_bus=virtio-serial-pci
        # virtio's transport is a module here; I2C itself is built in.
        modules="virtio_pci virtio_console i2c-dev"
        ;;
    armhf)
        console=ttyAMA0
        kernel_args=""
        exit_method=poweroff
        machine="-M virt -cpu cortex-a15"
        serial_bus=virtio-serial-device
        modules="virtio_mmio virtio_console i2c-dev"
        ;;
    esac
    work=$(pwd)/build-vm/$1
    image=$work/image
    mkdir -p "$work"
}

# The image's own files ($image/base.files): a run leaves them out.
in_image() { # PATH
    [ -n "${image_files:-}" ] && grep -qxF "$1" "$image_files"
}

# FILE, and the libraries it needs, at the paths the binary's loader looks in.
copy_binary() { # FILE DEST
    local lib dir found interp
    mkdir -p "$stage/$(dirname "$2")"
    cp "$1" "$stage/$2"
    stage_input "$1"
    interp=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    case $interp in
    */ld-musl-*) die "$1 is linked against musl: set VM_TOOL_ROOT to the folder of its loader and libraries (build-libc/run/musl-ARCH)" ;;
    esac
    if [ -n "$interp" ] && [ ! -e "$stage$interp" ] && ! in_image "$interp"; then
        mkdir -p "$stage$(dirname "$interp")"
        if [ "$arch" = "$host_arch" ]; then found=$interp; else found=/usr/$triplet$interp; fi
        cp -L "$found" "$stage$interp"
        stage_input "$found"
    fi
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$stage/lib/$triplet/$lib" ] && continue
        in_image "/lib/$triplet/$lib" && continue
        found=""
        for dir in $libdirs; do
            [ -e "$dir/$lib" ] && { found=$dir/$lib; break; }
        done
        [ -n "$found" ] || die "$1 needs $lib, not found in $libdirs"
        copy_binary "$found" "lib/$triplet/$lib"
    done
}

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
    mkdir -p "$stage/$(dirname "$2")"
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

# A file the image is made from (vm/image.sh keeps their list; a run's
# files need none).
stage_input() { # FILE
    [ -z "${stage_inputs:-}" ] || readlink -f "$1" >>"$stage_inputs"
}

# The staging tree as a newc archive, which the kernel unpacks.
stage_archived() { # ARCHIVE
    (cd "$stage" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$1"
}

# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# What each job of the project needs from Debian 12: every package list is
# here and nowhere else (the package build's own needs are debian/control's
# Build-Depends, read from there). Sourced after scripts/lib.sh by
# scripts/install_missing.sh, which installs what is missing.
#
#   packages JOB        the job's packages, one a line; status 1 when apt's
#                       lists cannot tell yet (the kernel's ABI, a library)
#   package_jobs        the job names
#   job_arches JOB      the architectures the job needs besides the host's
#   kernel_abi ARCH     the ABI of Debian's current kernel for ARCH
#
# Jobs: build (configure and build), setup (the build's tests too, the
# fuzz targets, the sanitizer build and the traces' tools), cross-ARCH,
# libc (the musl and uClibc-ng builds of scripts/libc.sh), vm-ARCH (the
# virtual device), agents (its update agents' scenarios: SWUpdate, RAUC,
# Mender), package (the Debian packages), bench, loaded (the test command
# measured on a loaded machine), fresh-root, pictures and
# pulseview-picture (the README's timelines and PulseView's view,
# scripts/readme_pictures.sh), and test: all that scripts/test.sh runs.

package_jobs() {
    local host
    host=$(dpkg --print-architecture)
    # shellcheck disable=SC2046 # lists of words
    echo build setup \
        $(arch_names | grep -vx "$host" | sed 's/^/cross-/') libc \
        $(arch_names qemu-system | sed 's/^/vm-/') \
        agents package bench loaded fresh-root pictures pulseview-picture test
}

packages() { # JOB
    local arch abi base host
    case $1 in
    build)
        echo g++ cmake make libgtest-dev libi2c-dev
        ;;
    setup)
        packages build
        # i2c-tools, mount and procps (pgrep, ps): the simulator's self-check; clang: the fuzz
        # targets and the sanitizer build; mandoc, python3-kconfiglib
        # and shellcheck for the packaging checks; the traces' readers (tests/trace,
        # libsigrokdecode-dev for the decoder's tests in sigrok-test's form, the
        # timeline's face and python3-fonttools to measure its words with);
        # ccache, which the presets compile through; the shells devices run
        # commands with, for the simulator's --shell=PATH (tests/scenario).
        echo i2c-tools mount procps clang-14 libclang-rt-14-dev dpkg-dev mandoc python3 python3-kconfiglib \
            shellcheck sigrok-cli libsigrokdecode-dev librsvg2-bin fonts-dejavu-core python3-fonttools pulseview \
            ccache dash bash busybox-static mksh
        ;;
    cross-*)
        arch=${1#cross-}
        packages build
        echo "g++-$(arch_field "$arch" gnu-triplet)" qemu-user
        ;;
    libc)
        # The sysroots are made from Debian's packages with the cross
        # compilers of every architecture (the host's own included: g++)
        # and make; the builds run under qemu-user.
        echo g++ cmake make xz-utils libi2c-dev qemu-user
        host=$(dpkg --print-architecture)
        for arch in $(arch_names | grep -vx "$host"); do
            echo "g++-$(arch_field "$arch" gnu-triplet)"
        done
        ;;
    vm-*)
        arch=${1#vm-}
        packages build
        # busybox's ash and Debian's dash are the guest's /bin/sh (the host's
        # own dash for an amd64 guest).
        echo "$(arch_field "$arch" qemu-system-package)" busybox-static dash i2c-tools xz-utils gcc
        abi=$(kernel_abi "$arch") || return 1
        if [ "$arch" = "$(dpkg --print-architecture)" ]; then
            echo "linux-headers-$abi"
        else
            # The target's headers are unpacked beside these (vm/image.sh),
            # and the module is built with the target's cross compiler.
            base=${abi%-"$(arch_field "$arch" kernel-flavour)"}
            echo "linux-headers-$base-common" "linux-kbuild-$(echo "$base" | cut -d. -f1,2)"
            packages "cross-$arch"
        fi
        ;;
    agents)
        # The update agents whose packages would enable a root daemon on the
        # host (swupdate, mender-client, rauc-service) are unpacked into the
        # guest, their libraries installed here for vm/image.sh to copy in.
        # rauc (the binary alone), squashfs-tools and mender-artifact build
        # the bundles and artifacts on the host, as a firmware build does;
        # the guest's system bus is the host's dbus-daemon.
        echo cpio openssl gcc libc6-dev rauc squashfs-tools dbus-daemon dbus-system-bus-common mender-artifact
        host=$(dpkg --print-architecture)
        agent_libraries "swupdate:$host" && agent_libraries "mender-client:$host" || return 1
        ;;
    package)
        # mmdebstrap: the Debian 12 root that the autopkgtest runs in.
        echo build-essential fakeroot debhelper dpkg-dev lintian autopkgtest mmdebstrap
        build_depends debian/control
        ;;
    bench)
        echo g++ cmake make binutils libi2c-dev i2c-tools valgrind libc6-dbg time
        ;;
    loaded)
        # The test command measured on a machine loaded beside it (bench/test_command.sh).
        echo stress-ng
        ;;
    fresh-root)
        echo mmdebstrap
        ;;
    pictures)
        # The timelines (after scripts/setup.sh's build), checked with rsvg-convert.
        echo python3 librsvg2-bin
        ;;
    pulseview-picture)
        # PulseView under Xvfb, its window taken by ImageMagick's import.
        echo python3 sigrok-cli pulseview xvfb xauth imagemagick
        ;;
    test)
        for job in $(package_jobs); do
            case $job in build | bench | loaded | fresh-root | pictures | pulseview-picture | test) ;;
            *) packages "$job" || return 1 ;;
            esac
        done
        ;;
    *)
        echo "packages: no job '$1' ($(package_jobs))" >&2
        return 2
        ;;
    esac
}

job_arches() { # JOB
    local arch
    case $1 in
    cross-* | vm-*) arch=${1#*-} ;;
    test) for job in $(package_jobs); do [ "$job" = test ] || job_arches "$job"; done; return ;;
    *) return 0 ;;
    esac
    [ "$arch" = "$(dpkg --print-architecture)" ] || echo "$arch"
}

# Debian's kernel metapackage names the current ABI; security updates move it.
kernel_abi() { # ARCH
    local flavour abi
    flavour=$(arch_field "$1" kernel-flavour)
    abi=$(apt_cache depends "linux-image-$flavour:$1" 2>/dev/null |
        sed -n "s/^ *Depends: linux-image-\([0-9.]*-[0-9]*-$flavour\)\(:$1\)\{0,1\}\$/\1/p" | head -1)
    [ -n "$abi" ] && echo "$abi"
}

# The libraries an unpacked agent links (its own library aside).
agent_libraries() { # PACKAGE:ARCH
    local libs
    libs=$(apt_cache depends "$1" 2>/dev/null |
        sed -n 's/^ *Depends: \(lib[^ <>]*\|zlib1g\)$/\1/p' | grep -v '^libswupdate')
    [ -n "$libs" ] && echo "$libs"
}

# Build-Depends, all profiles, the first of alternatives; debhelper-compat
# is debhelper's.
build_depends() { # CONTROL
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
         on && /^[ \t]/ { print; next } { on = 0 }' "$1" |
        tr ',' '\n' | sed 's/|.*//; s/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/[ \t]//g' |
        sed 's/^debhelper-compat$/debhelper/' | grep -v '^$'
}

#!/bin/sh
# SPDX-License-Identifier: MIT
# Prepares the sysroots that the musl and uClibc-ng toolchain files
# (cmake/toolchains/musl-ARCH.cmake, uclibc-ARCH.cmake) build against, from
# Debian 12's own packages only, as build-libc/sysroots/LIBC-ARCH:
#   musl      musl and musl-dev of ARCH, unpacked (never installed: dpkg and
#             the host's packages stay as they are), with a gcc specs file
#             that points into the sysroot
#   uclibc    uClibc-ng from Debian's uclibc-source, built once with the
#             Debian cross compiler (static only)
#   glibc     only libi2c, for the glibc builds the others are held to
# and in each of them libi2c from Debian's i2c-tools source package, plus
# kernel-include/ (linux, asm, asm-generic of the cross compiler's own
# kernel headers, and nothing of its glibc).
# A sysroot is built once a machine, not once a checkout: each is kept in
# the user's cache folder (${XDG_CACHE_HOME:-~/.cache}/mcuflash/libc),
# named by its recipe (the source packages' versions, the settings, the
# compiler and its kernel headers, this script), and
# build-libc/sysroots/LIBC-ARCH is a link to it. A sysroot is built under a
# lock of its name, in a folder of its own, then renamed: a checkout never
# sees half of one, and two that want the same one build it once.
# Downloads go through a private apt configuration (in the same cache;
# /etc/apt is only read) and are kept: a re-run uses what is there, needs no
# network, and builds only a sysroot whose recipe is not in the cache.
#   scripts/libc_sysroots.sh [LIBC-ARCH...]    default: all nine
# Needs: the cross compilers of arches.txt (g++-TRIPLET), make, xz-utils.
# shellcheck shell=dash # "local" is dash's and bash's
set -eu
cd "$(dirname "$0")/.."
tag=libc_sysroots
. scripts/lib.sh
root=$(pwd)
top=${MCUFLASH_LIBC_BUILD:-$root/build-libc}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/mcuflash/libc
downloads=$cache/downloads
store=$cache/sysroots
sysroots=$top/sysroots
# A sysroot no checkout has used for this long goes when another of its
# name is built.
unused_days=14
arches_table=$root/cmake/toolchains/arches.txt
libc_dir=$root/cmake/toolchains/libc
# make -j for each uClibc-ng build (two may run at once)
jobs=${MCUFLASH_LIBC_JOBS:-$(($(nproc) / 4))}
[ "$jobs" -ge 1 ] || jobs=1
all="musl-amd64 musl-armhf musl-arm64 musl-mipsel uclibc-amd64 uclibc-armhf glibc-armhf glibc-arm64 glibc-mipsel"

say() { echo "$tag: $*" >&2; }

column() { # ARCH N: field N of ARCH's row in arches.txt
    awk -v arch="$1" -v n="$2" '$1 == arch { print $n; found = 1 } END { exit !found }' "$arches_table" ||
        die "architecture '$1' is not in $arches_table"
}

# --- downloads --------------------------------------------------------------
# The machine's own Debian sources, as deb and deb-src, with lists and cache
# of their own (so no lock of the machine's apt is taken). Each apt call, and
# the reading of /etc/apt, is one of this project's apt calls (apt_serial,
# scripts/lib.sh): never beside another's install.
apt_private() {
    local conf=$downloads/apt/apt.conf
    [ -e "$conf" ] || apt_serial apt_config_written "$conf"
    if [ ! -e "$downloads/apt/updated" ]; then
        mkdir -p "$downloads/apt/lists/partial"
        say "reading Debian's package lists"
        apt_serial env APT_CONFIG="$conf" apt-get -q update >"$downloads/apt/update.log" 2>&1 ||
            { cat "$downloads/apt/update.log" >&2; die "apt-get update failed"; }
        : >"$downloads/apt/updated"
    fi
}

apt_config_written() { # CONF
    local conf=$1 file
    [ ! -e "$conf" ] || return 0
    mkdir -p "$downloads/apt/sources" "$downloads/apt/lists/partial" \
        "$downloads/apt/cache/archives/partial" "$downloads/apt/etc/apt.conf.d" "$downloads/apt/etc/preferences.d"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        sed 's/^Types:.*/Types: deb deb-src/' "$file" >"$downloads/apt/sources/$(basename "$file")"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$file" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]\(.*\)/deb \1\ndeb-src \1/p' "$file" >>"$downloads/apt/sources/machine.list"
    done
    : >"$downloads/apt/status"
    cat >"$conf.new" <<EOF
Dir::Etc "$downloads/apt/etc";
Dir::Etc::sourcelist "$downloads/apt/sources/machine.list";
Dir::Etc::sourceparts "$downloads/apt/sources";
Dir::State "$downloads/apt";
Dir::State::lists "$downloads/apt/lists";
Dir::State::status "$downloads/apt/status";
Dir::Cache "$downloads/apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Architectures { $(arch_names | sed 's/.*/"&";/' | tr '\n' ' ')};
APT::Sandbox::User "root";
Acquire::Languages "none";
Acquire::GzipIndexes "true";
EOF
    touch "$downloads/apt/sources/machine.list"
    mv "$conf.new" "$conf"
}

# A binary package of one architecture, kept in downloads/debs.
deb_file() { # PACKAGE ARCH
    local file
    mkdir -p "$downloads/debs"
    set -- "$1" "$2" "$downloads/debs"
    for file in "$3/$1"_*_"$2".deb; do
        [ -e "$file" ] && { echo "$file"; return; }
    done
    (
        flock 8
        [ -n "$(ls "$3/$1"_*_"$2".deb 2>/dev/null)" ] && exit
        apt_private
        cd "$3" && apt_serial env APT_CONFIG="$downloads/apt/apt.conf" apt-get -q download "$1:$2" >&2
    ) 8>"$downloads/lock" || die "cannot download $1:$2"
    for file in "$3/$1"_*_"$2".deb; do
        [ -e "$file" ] && { echo "$file"; return; }
    done
    die "apt-get download $1:$2 left no file"
}

# Debian's i2c-tools source: the .dsc and the upstream tarball, checked
# against the .dsc (the packaging tarball is not needed and may be missing).
i2c_tools_source() {
    local dir=$downloads/src dsc line tarball
    mkdir -p "$dir"
    if ! ls "$dir"/i2c-tools_*.dsc >/dev/null 2>&1; then
        (
            flock 8
            ls "$dir"/i2c-tools_*.dsc >/dev/null 2>&1 && exit
            apt_private
            say "downloading Debian's i2c-tools source package"
            # Fails when the packaging tarball is missing; the check below
            # says whether what is needed came.
            cd "$dir" && apt_serial env APT_CONFIG="$downloads/apt/apt.conf" \
                apt-get -q source --download-only i2c-tools >apt-source.log 2>&1
        ) 8>"$downloads/lock" || true
    fi
    dsc=$(ls "$dir"/i2c-tools_*.dsc 2>/dev/null | tail -1)
    [ -n "$dsc" ] || { cat "$dir/apt-source.log" >&2 2>/dev/null || true; die "no i2c-tools .dsc"; }
    line=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | grep '\.orig\.tar\.' | head -1)
    [ -n "$line" ] || die "$dsc names no upstream tarball"
    # shellcheck disable=SC2086 # sum size name
    set -- $line
    tarball=$dir/$3
    [ -e "$tarball" ] || die "$3 is missing beside $dsc"
    echo "$1  $tarball" | sha256sum -c --status || die "$3 does not match the sha256 in $dsc"
    echo "$tarball"
}

# --- pieces of every sysroot ------------------------------------------------
# The kernel's headers, as the cross compiler sees them, without its C
# library's: a folder of links to its linux, asm and asm-generic.
kernel_include() { # SYSROOT GNU_TRIPLET
    local dirs header found dir
    dirs=$(echo | "$2-gcc" -xc -E -Wp,-v - 2>&1 >/dev/null | sed -n 's/^ \(\/.*\)/\1/p')
    mkdir -p "$1/kernel-include"
    for header in linux asm asm-generic; do
        found=""
        for dir in $dirs; do
            if [ -d "$dir/$header" ]; then
                found=$(cd "$dir/$header" && pwd -P)
                break
            fi
        done
        [ -n "$found" ] || die "$2-gcc has no $header headers (linux-libc-dev)"
        ln -sfn "$found" "$1/kernel-include/$header"
    done
}

# libi2c from i2c-tools' own makefile, with the toolchain's C compiler,
# into SYSROOT/usr/include/i2c and SYSROOT/usr/LIBDIR.
libi2c() { # SYSROOT LIBDIR CC STATIC_ONLY
    local tarball work dynamic
    tarball=$(i2c_tools_source)
    work=$1/.build/i2c-tools
    rm -rf "$work"
    mkdir -p "$work"
    tar -xJf "$tarball" -C "$work" --strip-components=1
    if [ "$4" = 1 ]; then dynamic=0; else dynamic=1; fi
    make -s -C "$work" CC="$3" AR="${3%%-gcc*}-ar" CFLAGS="-O2 -idirafter $1/kernel-include" \
        BUILD_STATIC_LIB=1 BUILD_DYNAMIC_LIB=$dynamic all-lib >"$work.log" 2>&1 &&
        make -s -C "$work" DESTDIR="$1" PREFIX=/usr libdir="/usr/$2" BUILD_STATIC_LIB=1 BUILD_DYNAMIC_LIB=$dynamic \
            install-lib install-include >>"$work.log" 2>&1 || { cat "$work.log" >&2; die "libi2c for $1"; }
    rm -rf "${1:?}/usr/share" "$work"
}

# --- the three kinds --------------------------------------------------------
musl_sysroot() { # SYSROOT ARCH
    local gnu musl package
    gnu=$(column "$2" 2)
    musl=$(column "$2" 3)
    for package in musl musl-dev; do
        dpkg-deb -x "$(deb_file "$package" "$2")" "$1"
    done
    # Debian puts libc.so beside the loader only; a dynamic link finds it here.
    ln -sfn "../../../lib/$musl/libc.so" "$1/usr/lib/$musl/libc.so"
    # Debian's specs, pointed into the sysroot; the program's loader stays
    # the device's /lib/ld-musl-*.so.1.
    sed -e "s|/usr/include/$musl|$1/usr/include/$musl|g" -e "s|/usr/lib/$musl|$1/usr/lib/$musl|g" \
        "$1/usr/lib/$musl/musl-gcc.specs" >"$1/gcc.specs"
    rm -f "$1/usr/bin/$musl-gcc"
    kernel_include "$1" "$gnu"
    libi2c "$1" "lib/$musl" "$gnu-gcc -specs=$1/gcc.specs" 0
}

uclibc_sysroot() { # SYSROOT ARCH
    local gnu deb work
    gnu=$(column "$2" 2)
    kernel_include "$1" "$gnu"
    deb=$(deb_file uclibc-source all)
    work=$1/.build/uclibc
    rm -rf "$work"
    mkdir -p "$work"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/src/uClibc-ng-*.tar.xz' |
        tar -xJ -C "$work" --strip-components=1
    {
        grep -v '^# SPDX' "$libc_dir/uclibc/$2.config"
        grep -v '^# SPDX' "$libc_dir/uclibc/common.config"
        echo "KERNEL_HEADERS=\"$1/kernel-include\""
        echo "CROSS_COMPILER_PREFIX=\"$gnu-\""
    } >"$work/.config"
    say "building uClibc-ng for $2 (once; a few minutes)"
    make -s -C "$work" olddefconfig >"$work/config.log" 2>&1 || { cat "$work/config.log" >&2; die "uClibc-ng config"; }
    make -C "$work" -j "$jobs" >"$1/.build/uclibc.log" 2>&1 || { tail -40 "$1/.build/uclibc.log" >&2; die "uClibc-ng build"; }
    make -C "$work" PREFIX="$1" install >>"$1/.build/uclibc.log" 2>&1 || { tail -20 "$1/.build/uclibc.log" >&2; die "uClibc-ng install"; }
    cp "$work/.config" "$1/uclibc.config"
    rm -rf "$work"
    # As musl's specs: uClibc-ng's headers, start files and libc.a only, and
    # gcc's own; a static link, for the device's C library is linked in.
    cat >"$1/gcc.specs" <<EOF
%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc -isystem $1/usr/include -isystem include%s %(old_cpp_options)

*cc1:
%(cc1_cpu) -nostdinc -isystem $1/usr/include -isystem include%s

*link_libgcc:
-L$1/usr/lib -L .%s

*libgcc:
libgcc.a%s %:if-exists(libgcc_eh.a%s)

*startfile:
$1/usr/lib/crt1.o $1/usr/lib/crti.o crtbeginT.o%s

*endfile:
crtend.o%s $1/usr/lib/crtn.o

*link:
-nostdlib -static

EOF
    libi2c "$1" lib "$gnu-gcc -specs=$1/gcc.specs" 1
}

glibc_sysroot() { # SYSROOT ARCH
    local gnu
    gnu=$(column "$2" 2)
    kernel_include "$1" "$gnu"
    libi2c "$1" lib "$gnu-gcc" 0
}

# What a sysroot is made from: its name in the cache.
recipe() { # LIBC ARCH
    local musl dev uclibc i2c gnu
    gnu=$(column "$2" 2)
    case $1 in
    musl)
        musl=$(deb_file musl "$2")
        dev=$(deb_file musl-dev "$2")
        echo "musl $(basename "$musl") $(basename "$dev")"
        ;;
    uclibc)
        uclibc=$(deb_file uclibc-source all)
        # the settings, not the comments
        echo "uclibc $(basename "$uclibc") $(cat "$libc_dir/uclibc/common.config" "$libc_dir/uclibc/$2.config" |
            grep -e '^[A-Z]' -e ' is not set$' | cksum)"
        ;;
    glibc) echo "glibc" ;;
    esac
    i2c=$(i2c_tools_source)
    echo "libi2c $(basename "$i2c")"
    # The compiler with its Debian revision, the kernel headers it sees,
    # and this script's commands.
    "$gnu-gcc" --version | head -1
    echo '#include <linux/version.h>' | "$gnu-gcc" -E -dM -xc - | grep ' LINUX_VERSION' | sort | tr '\n' ' '
    echo
    echo "script $(grep -v '^[[:space:]]*#' "$root/scripts/libc_sysroots.sh" | cksum)"
}

# The text files of a sysroot built in FROM name it as TO, where it is
# renamed to; nothing else may name FROM.
relocated() { # FROM TO
    local pattern file
    pattern=$(printf '%s\n' "$1" | sed 's/[.[\*^$|]/\\&/g')
    grep -rlIF "$1" "$1" | while IFS= read -r file; do
        sed -i "s|$pattern|$2|g" "$file"
    done
    if grep -rqF "$1" "$1" || [ -n "$(find "$1" -type l -lname "$1*")" ]; then
        die "a binary file or link of $1 names its own folder; it cannot be renamed to $2"
    fi
}

# The sysroot NAME of RECIPE in the cache, built there unless it is; the
# checkout's build-libc/sysroots/NAME then links to it.
stored() { # NAME LIBC ARCH RECIPE
    local name=$1 entry start new old
    entry=$store/$name-$(echo "$4" | cksum | cut -d' ' -f1)
    mkdir -p "$store" "$sysroots"
    if [ ! -e "$entry/recipe" ]; then
        (
            flock 9
            if [ -e "$entry/recipe" ]; then
                say "$name: ready, built meanwhile by another checkout ($entry)"
                exit 0
            fi
            start=$(date +%s)
            # Leftovers of a build that was stopped: none runs now.
            rm -rf "$store/.new-$name-"* "$entry"
            new=$store/.new-$name-$$
            mkdir -p "$new"
            "${2}_sysroot" "$new" "$3"
            rm -rf "$new/.build/i2c-tools" "$new/.build/uclibc"
            relocated "$new" "$entry"
            echo "$4" >"$new/recipe"
            : >"$new/used"
            mv "$new" "$entry"
            for old in "$store/$name"-*; do
                [ "$old" = "$entry" ] || [ -z "$(find "$old/used" -mtime +"$unused_days" 2>/dev/null)" ] ||
                    rm -rf "$old"
            done
            say "$name: built in $(($(date +%s) - start)) s ($entry)"
        ) 9>>"$store/$name.lock" || exit 1
    else
        touch "$entry/used"
        say "$name: ready ($entry)"
    fi
    # Replaced at once: a build beside this one may be reading through it.
    mkdir -p "$sysroots"
    ln -sfn "$entry" "$sysroots/.$name.$$"
    mv -T "$sysroots/.$name.$$" "$sysroots/$name"
}

# uClibc-ng takes minutes: those builds go at once, beside the rest.
background=""
# shellcheck disable=SC2048,SC2086 # names are words
for name in ${*:-$all}; do
    libc=${name%%-*}
    arch=${name#*-}
    case $libc in
    musl | uclibc | glibc) ;;
    *) die "unknown sysroot '$name' (LIBC-ARCH: musl, uclibc or glibc, and an architecture of arches.txt)" ;;
    esac
    gnu=$(column "$arch" 2)
    command -v "$gnu-gcc" >/dev/null || die "no $gnu-gcc: install g++-$gnu"
    want=$(recipe "$libc" "$arch")
    if [ "$libc" = uclibc ]; then
        rm -f "$sysroots/$name.ok"
        (stored "$name" "$libc" "$arch" "$want" && : >"$sysroots/$name.ok") &
        background="$background $name"
    else
        stored "$name" "$libc" "$arch" "$want"
    fi
done
wait
for name in $background; do
    [ -e "$sysroots/$name.ok" ] || die "$name failed"
    rm -f "$sysroots/$name.ok"
done
# Everything is downloaded: Debian's package lists (some 100 MB) are only
# read again if a sysroot needs a package that is not here yet.
mkdir -p "$downloads"
(
    flock 8
    rm -rf "$downloads/apt/lists" "$downloads/apt/updated"
) 8>"$downloads/lock"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The Buildroot recipe's build type, through cmake as Buildroot calls it.
# A stand-in of Buildroot's make context includes packaging/buildroot as a
# br2-external tree (external.mk, then mcuflash/mcuflash.mk) and runs the
# configure step of Buildroot's cmake-package infrastructure (2024.02: the
# options it passes, then the recipe's MCUFLASH_CONF_OPTS, as make hands
# them to the shell) with a toolchain file that does what Buildroot's does
# for the build type: Release, or Debug with BR2_ENABLE_RUNTIME_DEBUG,
# set only where no build type is defined when project() reads it. The
# release build is then built and installed with the recipe's own install
# step: the device gets the size build, within 16 KiB stripped.
#   buildroot_build_type.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1
source=$2
work=$3
limit=16384
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }
command -v make >/dev/null || { echo "make is missing"; exit 77; }

# Buildroot's toolchain file, as far as the build type goes
# (support/misc/toolchainfile.cmake.in): the per-type flags emptied but
# Release's -DNDEBUG, the configuration's optimisation (-Os, Buildroot's
# default) in CMAKE_<LANG>_FLAGS, and the build type where none is defined.
for type in Release Debug; do
    cat >"$work/toolchainfile-$type.cmake" <<CMAKE
foreach(lang C CXX)
  if(NOT DEFINED CMAKE_\${lang}_FLAGS_DEBUG)
    set(CMAKE_\${lang}_FLAGS_DEBUG "" CACHE STRING "")
  endif()
  if(NOT DEFINED CMAKE_\${lang}_FLAGS_RELEASE)
    set(CMAKE_\${lang}_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "")
  endif()
  if(NOT DEFINED CMAKE_\${lang}_FLAGS)
    set(CMAKE_\${lang}_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0" CACHE STRING "")
  endif()
endforeach()
if(NOT DEFINED CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE $type CACHE STRING "Buildroot build configuration")
endif()
CMAKE
done

# Buildroot's make context: qstrip as support/misc/utils.mk defines it, the
# recipe's Config.in default, the br2-external tree's path, and the steps.
cat >"$work/Makefile" <<'MAKE'
.RECIPEPREFIX = >
.PHONY: configure build install
qstrip = $(strip $(subst ",,$(1)))
BR2_PACKAGE_MCUFLASH_UPGRADE_KEY = "0xA5, 0x5A, 0x96, 0x69"
BR2_CMAKE = $(CMAKE)
TARGET_MAKE_ENV = PATH="$(PATH)"
MCUFLASH_SRCDIR = $(SOURCE)
MCUFLASH_BUILDDIR = $(WORK)/$(CASE)/build
TARGET_DIR = $(WORK)/$(CASE)/target
BR2_EXTERNAL_MCUFLASH_PATH = $(SOURCE)/packaging/buildroot
cmake-package =
include $(BR2_EXTERNAL_MCUFLASH_PATH)/external.mk
# What Buildroot writes into its toolchain file.
BUILD_TYPE = $(if $(BR2_ENABLE_RUNTIME_DEBUG),Debug,Release)

configure:
> mkdir -p $(MCUFLASH_BUILDDIR) && cd $(MCUFLASH_BUILDDIR) && rm -f CMakeCache.txt && \
> $(BR2_CMAKE) $(MCUFLASH_SRCDIR) \
>   -G"Unix Makefiles" -DCMAKE_MAKE_PROGRAM="make" \
>   -DCMAKE_TOOLCHAIN_FILE="$(WORK)/toolchainfile-$(BUILD_TYPE).cmake" \
>   -DCMAKE_INSTALL_PREFIX="/usr" -DCMAKE_INSTALL_RUNSTATEDIR="/run" -DCMAKE_COLOR_MAKEFILE=OFF \
>   -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
>   -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON \
>   $(MCUFLASH_CONF_OPTS)
build:
> $(BR2_CMAKE) --build $(MCUFLASH_BUILDDIR) -j2
install:
> $(MCUFLASH_INSTALL_TARGET_CMDS)
MAKE

steps() { # CASE MAKE_ARGUMENT... (the steps, then variables)
    case=$1
    shift
    mkdir -p "$work/$case"
    make -s -f "$work/Makefile" CMAKE="$cmake" SOURCE="$source" WORK="$work" CASE="$case" "$@" \
        >"$work/$case/log" 2>&1 || { fail "$case: make $*: $(tail -5 "$work/$case/log")"; return 1; }
}
build_type() { sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$work/$1/build/CMakeCache.txt"; }
expect_type() { # CASE TYPE WHY
    got=$(build_type "$1")
    [ "$got" = "$2" ] || fail "$1: the build type is '$got', not $2 ($3)"
}

# case | make's steps and variables | build type | why
steps release configure build install &&
    expect_type release Release "the recipe, BR2_ENABLE_RUNTIME_DEBUG unset"
steps debug configure BR2_ENABLE_RUNTIME_DEBUG=y &&
    expect_type debug Debug "the recipe, BR2_ENABLE_RUNTIME_DEBUG=y"
# Without the recipe's option (an older copy of it, or any package that
# leaves the type to Buildroot), the toolchain file's choice holds.
steps toolchain configure MCUFLASH_CONF_OPTS=-DMCUFLASH_TOOL_ONLY=ON &&
    expect_type toolchain Release "Buildroot's toolchain file chose it: the project's default must not pre-empt it"
# And with no toolchain file and no type, the project's own default.
mkdir -p "$work/plain"
"$cmake" -S "$source" -B "$work/plain/build" -DMCUFLASH_TOOL_ONLY=ON >"$work/plain/log" 2>&1 ||
    fail "plain: configure failed: $(tail -5 "$work/plain/log")"
expect_type plain RelWithDebInfo "no build type anywhere: the tests' build"

# The release build is the device's: the size build, installed alone.
binary=$work/release/target/usr/sbin/mcuflash
if [ -x "$binary" ]; then
    strip -o "$work/release/mcuflash.stripped" "$binary"
    size=$(stat -c %s "$work/release/mcuflash.stripped")
    [ "$size" -le $limit ] || fail "release: $size bytes stripped, more than $limit"
    # -Oz: cmake/footprint.cmake's, for GCC 12 (Buildroot's own is -Os).
    grep -q -- '-Oz' "$work/release/build/src/CMakeFiles/mcuflash_core.dir/flags.make" ||
        fail "release: the tool is not built for size: $(grep CXX_FLAGS "$work/release/build/src/CMakeFiles/mcuflash_core.dir/flags.make")"
    staged=$(cd "$work/release/target" && find . ! -type d | sort | tr '\n' ' ')
    [ "$staged" = "./usr/sbin/mcuflash ./usr/share/man/man8/mcuflash.8 " ] ||
        fail "release: the recipe's install step installs: $staged"
else
    fail "release: the recipe's install step installed no usr/sbin/mcuflash"
fi

[ $status = 0 ] && echo "buildroot: the recipe's build is Release ($size bytes stripped), Debug with runtime debug;" \
    "Buildroot's own choice holds without it"
exit $status

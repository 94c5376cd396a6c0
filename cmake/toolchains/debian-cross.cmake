# SPDX-License-Identifier: MIT
# Shared part of the Debian 12 cross toolchains: the including file sets
# MCUFLASH_CROSS_ARCH; its triplet and qemu-user come from arches.txt.
# The C library and the C++ runtime come with the cross compiler, in
# /usr/TRIPLET. The target's libi2c and GoogleTest are the target's own
# Debian packages unpacked, never installed, into build-cross-sysroot/ARCH
# (scripts/cross.sh makes it; -DMCUFLASH_CROSS_SYSROOT= names another), so
# they need not match the host's libc6 version. Without that folder, the
# target's multiarch packages in /usr/lib/TRIPLET are used, where CMake
# looks by itself.
include(${CMAKE_CURRENT_LIST_DIR}/arch_table.cmake)
mcuflash_arch_field(triplet ${MCUFLASH_CROSS_ARCH} gnu-triplet)
mcuflash_arch_field(qemu ${MCUFLASH_CROSS_ARCH} qemu-user)
string(REGEX REPLACE "-.*" "" processor ${triplet})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

get_filename_component(sysroot ${CMAKE_CURRENT_LIST_DIR}/../../build-cross-sysroot/${MCUFLASH_CROSS_ARCH} ABSOLUTE)
set(MCUFLASH_CROSS_SYSROOT ${sysroot} CACHE PATH "the target's libraries, unpacked")
if(EXISTS ${MCUFLASH_CROSS_SYSROOT}/usr/lib/${triplet})
  # Its lib/ is the cross compiler's C library (scripts/lib.sh), so qemu-user
  # finds the loader, the C library and libi2c in one tree.
  set(CMAKE_FIND_ROOT_PATH ${MCUFLASH_CROSS_SYSROOT} /usr/${triplet})
  set(qemu_prefix ${MCUFLASH_CROSS_SYSROOT})
else()
  # Debian's cross compilers search /usr/include after the target's headers,
  # which gives the architecture-independent <i2c/smbus.h> and GoogleTest ones.
  set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
  set(qemu_prefix /usr/${triplet})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# What configure says when the target's libi2c is missing (cmake/libi2c.cmake).
string(CONCAT MCUFLASH_I2C_SOURCE "The ${MCUFLASH_CROSS_ARCH} build needs the target's own libi2c, not the host's: "
  "scripts/cross.sh --build-only ${MCUFLASH_CROSS_ARCH} unpacks libi2c-dev:${MCUFLASH_CROSS_ARCH} into "
  "build-cross-sysroot/${MCUFLASH_CROSS_ARCH}/, where this toolchain file finds it, or install Debian's "
  "libi2c-dev:${MCUFLASH_CROSS_ARCH} (dpkg --add-architecture ${MCUFLASH_CROSS_ARCH} first).")

# Target programs (tests included) run under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L ${qemu_prefix})

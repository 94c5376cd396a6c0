# SPDX-License-Identifier: MIT
# Shared part of the Debian 12 cross toolchains: the including file sets
# MCUFLASH_CROSS_TRIPLET, MCUFLASH_CROSS_PROCESSOR and MCUFLASH_CROSS_QEMU.
# Target libraries (libi2c, GoogleTest) are Debian multiarch packages of the
# target architecture, in /usr/lib/TRIPLET, where the cross compiler and
# CMake look by themselves; the C library and the C++ runtime come with the
# cross compiler, in /usr/TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MCUFLASH_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${MCUFLASH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MCUFLASH_CROSS_TRIPLET}-g++)

# Debian's cross compilers search /usr/include after the target's headers,
# which gives the architecture-independent <i2c/smbus.h> and GoogleTest ones.

# Target programs (tests included) run under qemu-user with the cross
# compiler's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MCUFLASH_CROSS_QEMU} -L /usr/${MCUFLASH_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${MCUFLASH_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# SPDX-License-Identifier: MIT
# Debian 12's arm-linux-gnueabihf cross compiler (g++-arm-linux-gnueabihf), run under qemu-arm.
set(MCUFLASH_CROSS_TRIPLET arm-linux-gnueabihf)
set(MCUFLASH_CROSS_PROCESSOR arm)
set(MCUFLASH_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

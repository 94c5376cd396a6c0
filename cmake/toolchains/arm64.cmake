# SPDX-License-Identifier: MIT
# Debian 12's aarch64-linux-gnu cross compiler (g++-aarch64-linux-gnu), run under qemu-aarch64.
set(MCUFLASH_CROSS_TRIPLET aarch64-linux-gnu)
set(MCUFLASH_CROSS_PROCESSOR aarch64)
set(MCUFLASH_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# SPDX-License-Identifier: MIT
# Debian 12's mipsel-linux-gnu cross compiler (g++-mipsel-linux-gnu), run under qemu-mipsel.
set(MCUFLASH_CROSS_TRIPLET mipsel-linux-gnu)
set(MCUFLASH_CROSS_PROCESSOR mipsel)
set(MCUFLASH_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

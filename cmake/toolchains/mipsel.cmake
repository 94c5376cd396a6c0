# SPDX-License-Identifier: MIT
# mipsel with Debian 12's cross compiler, run under qemu-user (arches.txt's row).
set(MCUFLASH_CROSS_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

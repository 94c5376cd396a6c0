# SPDX-License-Identifier: MIT
# The tool for armhf with uClibc-ng, linked in: Debian's uclibc-source, built
# into a sysroot by scripts/libc_sysroots.sh uclibc-armhf with Debian's own
# arm-linux-gnueabihf compiler.
set(MCUFLASH_LIBC uclibc)
set(MCUFLASH_LIBC_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

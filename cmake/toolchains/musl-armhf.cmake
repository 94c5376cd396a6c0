# SPDX-License-Identifier: MIT
# The tool for armhf with musl: Debian's musl-dev:armhf, unpacked into a sysroot
# by scripts/libc_sysroots.sh musl-armhf, and Debian's own arm-linux-gnueabihf compiler.
# -DMCUFLASH_LIBC_STATIC=ON links musl in.
set(MCUFLASH_LIBC musl)
set(MCUFLASH_LIBC_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

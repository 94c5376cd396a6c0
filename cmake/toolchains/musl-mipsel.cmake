# SPDX-License-Identifier: MIT
# The tool for mipsel with musl: Debian's musl-dev:mipsel, unpacked into a sysroot
# by scripts/libc_sysroots.sh musl-mipsel, and Debian's own mipsel-linux-gnu compiler.
# -DMCUFLASH_LIBC_STATIC=ON links musl in.
set(MCUFLASH_LIBC musl)
set(MCUFLASH_LIBC_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

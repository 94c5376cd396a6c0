# SPDX-License-Identifier: MIT
# The tool for amd64 with musl: Debian's musl-dev:amd64, unpacked into a sysroot
# by scripts/libc_sysroots.sh musl-amd64, and Debian's own x86_64-linux-gnu compiler.
# -DMCUFLASH_LIBC_STATIC=ON links musl in.
set(MCUFLASH_LIBC musl)
set(MCUFLASH_LIBC_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

# SPDX-License-Identifier: MIT
# The tool for arm64 with musl: Debian's musl-dev:arm64, unpacked into a sysroot
# by scripts/libc_sysroots.sh musl-arm64, and Debian's own aarch64-linux-gnu compiler.
# -DMCUFLASH_LIBC_STATIC=ON links musl in.
set(MCUFLASH_LIBC musl)
set(MCUFLASH_LIBC_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

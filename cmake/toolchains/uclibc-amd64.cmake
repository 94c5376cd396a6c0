# SPDX-License-Identifier: MIT
# The tool for amd64 with uClibc-ng, linked in: Debian's uclibc-source, built
# into a sysroot by scripts/libc_sysroots.sh uclibc-amd64 with Debian's own
# x86_64-linux-gnu compiler.
set(MCUFLASH_LIBC uclibc)
set(MCUFLASH_LIBC_ARCH amd64)
include(${CMAKE_CURRENT_LIST_DIR}/libc/toolchain.cmake)

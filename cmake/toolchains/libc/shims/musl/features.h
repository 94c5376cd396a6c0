/* SPDX-License-Identifier: MIT */
/* Debian's libstdc++ headers are configured for glibc: bits/os_defines.h
 * asks __GLIBC_PREREQ, which musl leaves undefined. No glibc is here. */
#include_next <features.h>
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

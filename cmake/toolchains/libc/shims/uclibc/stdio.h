/* SPDX-License-Identifier: MIT */
/* Debian's glibc-configured <cstdio> names tmpnam, which uClibc-ng leaves
 * out without its SUSv4 legacy option; declared only, the tool never calls it. */
#include_next <stdio.h>
#if defined(_STDIO_H) && !defined(MCUFLASH_SHIM_STDIO_H) && !defined(__UCLIBC_SUSV4_LEGACY__)
#define MCUFLASH_SHIM_STDIO_H
__BEGIN_DECLS
extern char *tmpnam(char *__s) __THROW;
__END_DECLS
#endif

/* SPDX-License-Identifier: MIT */
/* Debian's glibc-configured <cstdlib> names quick_exit and at_quick_exit,
 * which uClibc-ng 1.0.35 lacks; declared only, the tool calls neither. */
#include_next <stdlib.h>
#if defined(_STDLIB_H) && !defined(MCUFLASH_SHIM_STDLIB_H)
#define MCUFLASH_SHIM_STDLIB_H
__BEGIN_DECLS
extern int at_quick_exit(void (*__func)(void)) __THROW;
extern void quick_exit(int __status) __THROW __attribute__((__noreturn__));
__END_DECLS
#endif

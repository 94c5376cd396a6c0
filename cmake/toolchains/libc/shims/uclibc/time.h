/* SPDX-License-Identifier: MIT */
/* Debian's glibc-configured <ctime> names timespec_get, which uClibc-ng
 * 1.0.35 lacks; declared only, the tool never calls it. */
#include_next <time.h>
#if defined(_TIME_H) && !defined(MCUFLASH_SHIM_TIME_H)
#define MCUFLASH_SHIM_TIME_H
__BEGIN_DECLS
struct timespec;
extern int timespec_get(struct timespec *__ts, int __base) __THROW;
__END_DECLS
#endif

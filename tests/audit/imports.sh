#!/bin/sh
# SPDX-License-Identifier: MIT
# Every C-library function the tool imports must be one the simulated board
# answers, or one that cannot reach the device behind its back (string and
# memory helpers, formatting, stdio on streams the board already saw open,
# descriptor flags, signal dispositions).
# Also: the tool needs libc and libi2c only, and reads no environment.
#   imports.sh TOOL LIBMCUSIM [NM READELF [LIBC]]   (the toolchain's own binutils)
# LIBC says which C library the tool was built with, and so which names it
# is judged by: glibc (the default), musl (a dynamic build: libc.so, and on
# 32-bit targets musl's 64-bit-time names, __time64, __nanosleep_time64...,
# which stand for the calls the board covers by their plain names), or
# static (a build with the C library linked in: nothing imported at all).
set -eu
tool=$1
sim=$2
nm=${3:-nm}
readelf=${4:-readelf}
libc=${5:-glibc}

case $libc in
glibc) expected="libc.so.6 libi2c.so.0 " ;;
musl) expected="libc.so libi2c.so.0 " ;;
static) expected="" ;;
*) echo "imports.sh: LIBC is glibc, musl or static, not '$libc'"; exit 2 ;;
esac
needed=$("$readelf" -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "$expected" ]; then
    echo "NEEDED is '$needed', expected '$expected' for a $libc build"
    exit 1
fi
if [ "$libc" = static ]; then
    if "$readelf" -l "$tool" | grep -q 'INTERP'; then
        echo "a static build names a program interpreter"
        exit 1
    fi
    exit 0
fi

# The board may be a build for another target than the tool (a host one).
covered=$({ "$nm" -D --defined-only "$sim" 2>/dev/null || nm -D --defined-only "$sim"; } | awk '{print $3}')
# stdout and stderr are data (imported where the target has no copy
# relocations); abort is the start code's on some targets, raise the trap
# of the static libgcc's division routines on armhf.
harmless="__libc_start_main __cxa_finalize __errno_location __stack_chk_fail exit abort raise stdout stderr
  memcpy memset memmove memcmp strcmp strncmp strstr strlen strerror
  printf fprintf snprintf vsnprintf puts fputs fputc putc putchar fwrite fflush
  __printf_chk __fprintf_chk __snprintf_chk __memcpy_chk __memset_chk
  fread fgetc fclose ferror setvbuf stat stat64 __stat64_time64 sigaction sigemptyset signal fcntl fcntl64 __fcntl_time64
  i2c_smbus_read_byte_data i2c_smbus_write_byte_data"

# musl on 32-bit targets: every call that takes or gives a time_t must be
# its 64-bit-time entry point; a plain one would be the old 32-bit ABI.
musl_time64="time nanosleep clock_gettime clock_nanosleep gettimeofday stat fstat lstat fstatat
  utimensat futimens select pselect poll ppoll sigtimedwait settimeofday clock_settime timer_settime
  timer_gettime timerfd_settime timerfd_gettime setitimer getitimer wait3 wait4 getrusage
  localtime gmtime mktime ctime difftime"
# shellcheck disable=SC2116,SC2086 # one line of words
musl_time64=$(echo $musl_time64)
bits32=false
if [ "$libc" = musl ] && "$readelf" -h "$tool" | grep -q 'Class:[[:space:]]*ELF32'; then
    bits32=true
fi

status=0
for symbol in $("$nm" -D --undefined-only "$tool" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}'); do
    if $bits32; then
        case " $musl_time64 " in
        *" $symbol "*)
            echo "32-bit time_t call on 32-bit musl: $symbol"
            status=1
            ;;
        esac
        # musl's names for them: __time64, __clock_gettime64, __nanosleep_time64
        case $symbol in
        __*_time64) symbol=${symbol#__} symbol=${symbol%_time64} ;;
        __*64) symbol=${symbol#__} symbol=${symbol%64} ;;
        esac
    fi
    case " $(echo $covered $harmless) " in
    *" $symbol "*) ;;
    *)
        echo "imported but neither simulated nor harmless: $symbol"
        status=1
        ;;
    esac
done
for symbol in getenv secure_getenv __libc_secure_getenv environ; do
    if "$nm" -D --undefined-only "$tool" | grep -q -w "$symbol"; then
        echo "the tool reads the environment: $symbol"
        status=1
    fi
done
exit $status

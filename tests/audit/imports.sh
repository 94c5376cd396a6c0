#!/bin/sh
# SPDX-License-Identifier: MIT
# Every C-library function the tool imports must be one the simulated board
# answers, or one that cannot reach the device behind its back (string and
# memory helpers, formatting, stdio on streams the board already saw open,
# descriptor flags, signal dispositions).
# Also: the tool needs libc and libi2c only, and reads no environment.
#   imports.sh TOOL LIBMCUSIM [NM READELF]   (the toolchain's own binutils)
set -eu
tool=$1
sim=$2
nm=${3:-nm}
readelf=${4:-readelf}

needed=$("$readelf" -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 libi2c.so.0 " ]; then
    echo "NEEDED is '$needed', expected only libc.so.6 and libi2c.so.0"
    exit 1
fi

covered=$("$nm" -D --defined-only "$sim" | awk '{print $3}')
# stdout and stderr are data (imported where the target has no copy
# relocations); abort is the start code's on some targets, raise the trap
# of the static libgcc's division routines on armhf.
harmless="__libc_start_main __cxa_finalize __errno_location __stack_chk_fail exit abort raise stdout stderr
  memcpy memset memmove memcmp strcmp strncmp strstr strlen strerror
  printf fprintf snprintf vsnprintf puts fputs fputc putc putchar fwrite fflush
  __printf_chk __fprintf_chk __snprintf_chk __memcpy_chk __memset_chk
  fread fgetc fclose ferror setvbuf stat stat64 __stat64_time64 sigaction sigemptyset signal fcntl fcntl64 __fcntl_time64
  i2c_smbus_read_byte_data i2c_smbus_write_byte_data"

status=0
for symbol in $("$nm" -D --undefined-only "$tool" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}'); do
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

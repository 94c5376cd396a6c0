# SPDX-License-Identifier: MIT
# Shared part of the musl and uClibc-ng toolchain files: Debian 12's own
# cross compiler (g++-GNU_TRIPLET of arches.txt) with a C library from a
# sysroot that scripts/libc_sysroots.sh prepares. The including file sets
# MCUFLASH_LIBC (musl or uclibc) and MCUFLASH_LIBC_ARCH (a row of arches.txt).
# Cache settings:
#   MCUFLASH_LIBC_SYSROOT  the sysroot (default: build-libc/sysroots/LIBC-ARCH
#                          of this checkout)
#   MCUFLASH_LIBC_STATIC   link the C library in (musl: default OFF;
#                          uClibc-ng: always)
# The simulated board is preloaded glibc code, so these build the tool alone
# (MCUFLASH_TOOL_ONLY defaults to ON).

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../arches.txt mcuflash_row REGEX "^${MCUFLASH_LIBC_ARCH}[ \t]")
if(NOT mcuflash_row)
  message(FATAL_ERROR "architecture '${MCUFLASH_LIBC_ARCH}' is not in cmake/toolchains/arches.txt")
endif()
string(REGEX REPLACE "[ \t]+" ";" mcuflash_row "${mcuflash_row}")
list(GET mcuflash_row 1 mcuflash_gnu)
list(GET mcuflash_row 2 mcuflash_musl)
string(REGEX REPLACE "-.*" "" mcuflash_processor "${mcuflash_gnu}")

set(MCUFLASH_LIBC_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../../build-libc/sysroots/${MCUFLASH_LIBC}-${MCUFLASH_LIBC_ARCH}"
    CACHE PATH "Sysroot of the ${MCUFLASH_LIBC} toolchain (scripts/libc_sysroots.sh)")
get_filename_component(mcuflash_sysroot "${MCUFLASH_LIBC_SYSROOT}" ABSOLUTE)
if(NOT EXISTS "${mcuflash_sysroot}/gcc.specs")
  message(FATAL_ERROR "No ${MCUFLASH_LIBC} sysroot in ${mcuflash_sysroot}: "
    "run scripts/libc_sysroots.sh ${MCUFLASH_LIBC}-${MCUFLASH_LIBC_ARCH}")
endif()
if(MCUFLASH_LIBC STREQUAL "uclibc")
  set(MCUFLASH_LIBC_STATIC ON)
  set(mcuflash_libdir ${mcuflash_sysroot}/usr/lib)
else()
  set(mcuflash_libdir ${mcuflash_sysroot}/usr/lib/${mcuflash_musl})
endif()
set(MCUFLASH_LIBC_STATIC "${MCUFLASH_LIBC_STATIC}" CACHE BOOL "Link ${MCUFLASH_LIBC} statically")
# try_compile (the footprint checks) reads this file again: hand it the same.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MCUFLASH_LIBC_SYSROOT MCUFLASH_LIBC_STATIC)
set(MCUFLASH_TOOL_ONLY ON CACHE BOOL "Build the tool alone, as a device gets it: no simulated board, no tests")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${mcuflash_processor})
set(CMAKE_C_COMPILER ${mcuflash_gnu}-gcc)
set(CMAKE_CXX_COMPILER ${mcuflash_gnu}-g++)

# The specs file drops every standard include folder and library of the
# compiler's glibc. Back in, in this order: Debian's libstdc++ headers
# (compile-time only: the tool uses no C++ runtime), the shims (after them,
# for <cstdlib> reaches <stdlib.h> with #include_next), the C library's
# headers (from the specs) and, last, the kernel's.
execute_process(COMMAND ${mcuflash_gnu}-g++ -xc++ -E -Wp,-v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE mcuflash_search RESULT_VARIABLE mcuflash_failed)
if(mcuflash_failed)
  message(FATAL_ERROR "${mcuflash_gnu}-g++ does not run: install g++-${mcuflash_gnu}")
endif()
string(REPLACE "\n" ";" mcuflash_search "${mcuflash_search}")
set(mcuflash_includes)
foreach(line IN LISTS mcuflash_search)
  # The search list's lines: " /usr/.../include/c++/12"
  if(line MATCHES "^ (/.*/c\\+\\+/.*)$")
    string(APPEND mcuflash_includes " -isystem ${CMAKE_MATCH_1}")
  endif()
endforeach()
string(APPEND mcuflash_includes " -isystem ${CMAKE_CURRENT_LIST_DIR}/shims/${MCUFLASH_LIBC}")
# In the rules, not in CMAKE_<LANG>_FLAGS, which a packager's
# -DCMAKE_CXX_FLAGS=... (dh_auto_configure's) would replace.
set(mcuflash_specs "-specs=${mcuflash_sysroot}/gcc.specs")
set(mcuflash_kernel "-idirafter ${mcuflash_sysroot}/kernel-include")
set(CMAKE_C_COMPILE_OBJECT
  "<CMAKE_C_COMPILER> ${mcuflash_specs} ${mcuflash_kernel} <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")
set(CMAKE_CXX_COMPILE_OBJECT
  "<CMAKE_CXX_COMPILER> ${mcuflash_specs} ${mcuflash_includes} ${mcuflash_kernel} <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")

# Link with the C driver: g++ would add the compiler's glibc-built
# libstdc++, and anything that needs it would link here and fail on the
# device; with gcc it fails here. -static is part of the rule, not of the
# linker flags a packager may replace: the driver must know it, or it asks
# for a PIE as well.
set(mcuflash_static)
if(MCUFLASH_LIBC_STATIC)
  set(mcuflash_static " -static")
  set(mcuflash_i2c ${mcuflash_libdir}/libi2c.a)
else()
  set(mcuflash_i2c ${mcuflash_libdir}/libi2c.so)
endif()
set(CMAKE_C_LINK_EXECUTABLE
  "<CMAKE_C_COMPILER> ${mcuflash_specs} <FLAGS> <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>${mcuflash_static}")
set(CMAKE_CXX_LINK_EXECUTABLE
  "${mcuflash_gnu}-gcc ${mcuflash_specs} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>${mcuflash_static}")
set(I2C_INCLUDE_DIR ${mcuflash_sysroot}/usr/include CACHE PATH "Folder holding libi2c's <i2c/smbus.h>")
set(I2C_LIBRARY ${mcuflash_i2c} CACHE FILEPATH "libi2c, the SMBus library of i2c-tools")

set(CMAKE_FIND_ROOT_PATH ${mcuflash_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

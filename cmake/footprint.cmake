# SPDX-License-Identifier: MIT
# The size build of the tool (src/ applies MCUFLASH_SIZE_COMPILE_FLAGS and
# MCUFLASH_SIZE_LINK_FLAGS). A packager's hardening (stack protector,
# fortify, relro, bindnow) costs about 1 KiB of code and relocations; with
# relro the loaded part is padded to the next 4 KiB step, so every flag here
# keeps the stripped binary one step lower, at or under 16 KiB:
#   -Oz (else -Os)                 smallest code (GCC 12, clang)
#   -fno-asynchronous-unwind-tables  no exceptions to unwind
#   -fno-plt                       calls through the GOT: no PLT stubs
#   -z noseparate-code             no page padding between code and rodata
#   --no-eh-frame-hdr              nothing unwinds, so no unwind index
#   -z nodynamic-undefined-weak    the start files' weak hooks (gprof,
#                                  transactional memory) stay out of the
#                                  dynamic symbol table (x86's linker only)
#   -z pack-relative-relocs        relative relocations packed (DT_RELR):
#                                  only against glibc 2.36 or later, the
#                                  first C library whose loader reads them
# Every build type a packager uses gets them (Release, MinSizeRel, None,
# empty or any other); Debug, RelWithDebInfo and the sanitizer build keep
# their usual layout for debugging.
# Each flag is tried with this toolchain's own compiler and linker (the
# musl and uClibc-ng toolchains link with their C driver), never assumed; a
# linker that only warns about one ("-z ... ignored") does not get it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(size_compile)
foreach(flag -fno-asynchronous-unwind-tables -fno-plt)
  string(MAKE_C_IDENTIFIER "MCUFLASH_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    list(APPEND size_compile ${flag})
  endif()
endforeach()
check_cxx_compiler_flag(-Oz MCUFLASH_HAVE_OZ)
if(MCUFLASH_HAVE_OZ)
  list(APPEND size_compile -Oz)
else()
  list(APPEND size_compile -Os)
endif()

check_linker_flag(CXX -Wl,--fatal-warnings MCUFLASH_HAVE_FATAL_WARNINGS)
set(strict)
if(MCUFLASH_HAVE_FATAL_WARNINGS)
  set(strict -Wl,--fatal-warnings)
endif()
set(size_link)
foreach(flag -Wl,-z,noseparate-code -Wl,--no-eh-frame-hdr -Wl,-z,nodynamic-undefined-weak)
  string(MAKE_C_IDENTIFIER "MCUFLASH_HAVE${flag}" have)
  check_linker_flag(CXX "${strict};${flag}" ${have})
  if(${have})
    list(APPEND size_link ${flag})
  endif()
endforeach()
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#include <features.h>
#if !defined(__GLIBC__) || defined(__UCLIBC__) || __GLIBC__ * 1000 + __GLIBC_MINOR__ < 2036
#error no loader that reads DT_RELR
#endif
int main() { return 0; }
]=] MCUFLASH_LIBC_READS_RELR)
if(MCUFLASH_LIBC_READS_RELR)
  check_linker_flag(CXX "${strict};-Wl,-z,pack-relative-relocs" MCUFLASH_HAVE_PACK_RELATIVE_RELOCS)
  if(MCUFLASH_HAVE_PACK_RELATIVE_RELOCS)
    list(APPEND size_link -Wl,-z,pack-relative-relocs)
  endif()
endif()
unset(strict)

set(MCUFLASH_SIZE_BUILD $<NOT:$<OR:$<CONFIG:Debug,RelWithDebInfo>,$<BOOL:${MCUFLASH_SANITIZE}>>>)
set(MCUFLASH_SIZE_COMPILE_FLAGS $<${MCUFLASH_SIZE_BUILD}:${size_compile}>)
set(MCUFLASH_SIZE_LINK_FLAGS $<${MCUFLASH_SIZE_BUILD}:${size_link}>)
unset(size_compile)
unset(size_link)

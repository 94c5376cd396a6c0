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
#   -z nodynamic-undefined-weak    (x86) the start files' weak hooks
#                                  (gprof, transactional memory) stay out of
#                                  the dynamic symbol table
# Every build type a packager uses gets them (Release, MinSizeRel, None,
# empty or any other); Debug, RelWithDebInfo and the sanitizer build keep
# their usual layout for debugging.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

check_cxx_compiler_flag(-Oz MCUFLASH_HAVE_OZ)
check_cxx_compiler_flag(-fno-plt MCUFLASH_HAVE_NO_PLT)
check_linker_flag(CXX -Wl,--no-eh-frame-hdr MCUFLASH_HAVE_NO_EH_FRAME_HDR)

set(size_compile -fno-asynchronous-unwind-tables)
if(MCUFLASH_HAVE_OZ)
  list(APPEND size_compile -Oz)
else()
  list(APPEND size_compile -Os)
endif()
if(MCUFLASH_HAVE_NO_PLT)
  list(APPEND size_compile -fno-plt)
endif()

set(size_link -Wl,-z,noseparate-code)
if(MCUFLASH_HAVE_NO_EH_FRAME_HDR)
  list(APPEND size_link -Wl,--no-eh-frame-hdr)
endif()
# Other targets' linkers only warn about it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  check_linker_flag(CXX -Wl,-z,nodynamic-undefined-weak MCUFLASH_HAVE_NO_DYNAMIC_WEAK)
  if(MCUFLASH_HAVE_NO_DYNAMIC_WEAK)
    list(APPEND size_link -Wl,-z,nodynamic-undefined-weak)
  endif()
endif()

set(MCUFLASH_SIZE_BUILD $<NOT:$<OR:$<CONFIG:Debug,RelWithDebInfo>,$<BOOL:${MCUFLASH_SANITIZE}>>>)
set(MCUFLASH_SIZE_COMPILE_FLAGS $<${MCUFLASH_SIZE_BUILD}:${size_compile}>)
set(MCUFLASH_SIZE_LINK_FLAGS $<${MCUFLASH_SIZE_BUILD}:${size_link}>)
unset(size_compile)
unset(size_link)

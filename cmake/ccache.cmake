# SPDX-License-Identifier: MIT
# Debian's ccache in front of the compilers, when it is installed and the
# build asks for it (the presets do; a package build does not). Every
# checkout of the project shares one cache: paths below the source tree are
# hashed relative to it, and the build directory is left out of the hash.
option(MCUFLASH_CCACHE "Compile through ccache when it is installed" OFF)
if(MCUFLASH_CCACHE)
  find_program(MCUFLASH_CCACHE_PROGRAM ccache)
  if(MCUFLASH_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        ${MCUFLASH_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()

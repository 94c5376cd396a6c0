# SPDX-License-Identifier: MIT
# libi2c (from i2c-tools) ships no pkg-config or CMake file: find its header
# and library by hand, stop at once when either is missing, and hand the tool
# an imported target, I2C::i2c. Point I2C_INCLUDE_DIR / I2C_LIBRARY at another
# copy to use that one.

find_path(I2C_INCLUDE_DIR i2c/smbus.h DOC "Folder holding libi2c's <i2c/smbus.h>")
find_library(I2C_LIBRARY NAMES i2c DOC "libi2c, the SMBus library of i2c-tools")

set(i2c_missing)
if(NOT I2C_INCLUDE_DIR)
  list(APPEND i2c_missing "its header <i2c/smbus.h>")
endif()
if(NOT I2C_LIBRARY)
  list(APPEND i2c_missing "the library (libi2c.so)")
endif()
if(i2c_missing)
  list(JOIN i2c_missing " and " i2c_missing)
  # A cross build needs the target's libi2c, not the host's: a toolchain
  # file of ours says where this one comes from (MCUFLASH_I2C_SOURCE).
  if(DEFINED MCUFLASH_I2C_SOURCE)
    set(i2c_install "${MCUFLASH_I2C_SOURCE}")
  elseif(CMAKE_CROSSCOMPILING)
    string(CONCAT i2c_install "Install the target's own: Debian/Ubuntu: the target architecture's libi2c-dev "
      "(libi2c-dev:ARCH); OpenWrt: the package libi2c (DEPENDS:=+libi2c); Buildroot: BR2_PACKAGE_I2C_TOOLS=y.")
  else()
    string(CONCAT i2c_install "Install it: Debian/Ubuntu: apt-get install libi2c-dev; OpenWrt: the package "
      "libi2c (DEPENDS:=+libi2c); Buildroot: BR2_PACKAGE_I2C_TOOLS=y.")
  endif()
  message(FATAL_ERROR
    "mcuflash needs libi2c from i2c-tools, but ${i2c_missing} cannot be found.\n"
    "${i2c_install}\n"
    "Or name a copy: -DI2C_INCLUDE_DIR=DIR -DI2C_LIBRARY=FILE.")
endif()
unset(i2c_missing)
unset(i2c_install)
mark_as_advanced(I2C_INCLUDE_DIR I2C_LIBRARY)

if(NOT TARGET I2C::i2c)
  add_library(I2C::i2c UNKNOWN IMPORTED)
  set_target_properties(I2C::i2c PROPERTIES
    IMPORTED_LOCATION "${I2C_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${I2C_INCLUDE_DIR}")
endif()

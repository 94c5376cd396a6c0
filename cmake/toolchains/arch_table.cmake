# SPDX-License-Identifier: MIT
# Reads arches.txt, the one table of the architectures, by its column names
# (the header line "# arch gnu-triplet ..."), as scripts/lib.sh's arch_field
# does for the shell scripts.
#   mcuflash_arch_field(VAR ARCH COLUMN)   VAR: the fact, or a fatal error
function(mcuflash_arch_field var arch column)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/arches.txt header REGEX "^# arch ")
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/arches.txt row REGEX "^${arch}[ \t]")
  string(REGEX REPLACE "^# +" "" header "${header}")
  string(REGEX REPLACE "[ \t]+" ";" header "${header}")
  string(REGEX REPLACE "[ \t]+" ";" row "${row}")
  list(FIND header ${column} index)
  list(LENGTH row length)
  if(index LESS 0 OR NOT index LESS length)
    message(FATAL_ERROR "arches.txt has no ${column} for architecture '${arch}'")
  endif()
  list(GET row ${index} value)
  set(${var} ${value} PARENT_SCOPE)
endfunction()

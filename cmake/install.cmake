# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. The default install is the tool alone,
# as a device gets it (component "tool", laid out as i2c-tools lay out
# theirs: sbin/ and man section 8). The simulated board is the component
# "sim", installed only on request (`--component sim`): launcher, preload
# library and stand-ins in one folder, since the launcher finds the library
# beside itself and the library finds its stand-ins beside itself. Tests are
# never installed.
include(GNUInstallDirs)

install(TARGETS mcuflash RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/man/mcuflash.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tool)

if(TARGET mcusim)
  set(MCUFLASH_SIM_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/mcuflash)
  install(TARGETS mcusim RUNTIME DESTINATION ${MCUFLASH_SIM_INSTALL_DIR}
    COMPONENT sim EXCLUDE_FROM_ALL)
  # Preloaded by path, never executed: mode 0644, as shared libraries are shipped.
  install(TARGETS mcusim_preload LIBRARY DESTINATION ${MCUFLASH_SIM_INSTALL_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT sim EXCLUDE_FROM_ALL)
  foreach(standin gpio ubus signal-led.sh)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/sim/standins/standin.sh
      DESTINATION ${MCUFLASH_SIM_INSTALL_DIR}/standins RENAME ${standin}
      COMPONENT sim EXCLUDE_FROM_ALL)
  endforeach()

  # bin/mcusim points into the folder, relatively, so a staged tree
  # (DESTDIR, a package) still works once moved.
  file(RELATIVE_PATH mcusim_link_target
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/mcuflash/mcusim)
  set(mcusim_link ${CMAKE_CURRENT_BINARY_DIR}/install-links/mcusim)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install-links)
  file(CREATE_LINK ${mcusim_link_target} ${mcusim_link} SYMBOLIC)
  install(FILES ${mcusim_link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim EXCLUDE_FROM_ALL)

  install(FILES ${PROJECT_SOURCE_DIR}/man/mcusim.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim EXCLUDE_FROM_ALL)
endif()

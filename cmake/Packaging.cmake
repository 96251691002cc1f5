# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
# Installs the desktop files, icons and manual pages; the programs install themselves from ui/
# and tools/. The Debian package is built from debian/ (dpkg-buildpackage).
if(NOT KELVARO_GUI)
  return()
endif()

set(_kelvaro_app_id ${KELVARO_APP_ID})
set(_kelvaro_pkg ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${_kelvaro_pkg}/${_kelvaro_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_kelvaro_pkg}/${_kelvaro_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The 32x32 PNG is ui/icons/kelvaro-uego.xpm converted (scripts/package-check checks they agree).
install(FILES ${_kelvaro_pkg}/icons/kelvaro-uego-32.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME kelvaro-uego.png)
install(FILES ${_kelvaro_pkg}/icons/kelvaro-uego.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian ships manual pages compressed; -n keeps the name and time out, so builds are reproducible.
find_program(KELVARO_GZIP gzip REQUIRED)
set(_kelvaro_man_pages kelvaro-uego.1 uego-doctor.1 uego-sim.1)
set(_kelvaro_man_gz)
foreach(page IN LISTS _kelvaro_man_pages)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KELVARO_GZIP} -9n -c ${_kelvaro_pkg}/man/${page} > ${out}
    DEPENDS ${_kelvaro_pkg}/man/${page}
    VERBATIM)
  list(APPEND _kelvaro_man_gz ${out})
endforeach()
add_custom_target(kelvaro_man_pages ALL DEPENDS ${_kelvaro_man_gz})
install(FILES ${_kelvaro_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

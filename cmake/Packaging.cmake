# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
# Installs the desktop files, icons and manual pages, and makes the Debian package (cpack -G DEB).
# The programs install themselves from ui/ and tools/.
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaro-uego)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kelvaro)
set(CPACK_PACKAGE_CONTACT "Kelvaro <packaging@kelvaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live readout of a wideband (UEGO) exhaust-oxygen controller")
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvaro UEGO shows the reading of a wideband exhaust-oxygen sensor controller
on a serial port or USB serial adapter: the air/fuel ratio for petrol, alcohol
or propane (LPG), or lambda, in large digits, with the supply voltage, a
warm-up notice and an online indicator. It only listens to the controller.
.
Also included: uego-doctor, which lists the serial ports, explains why one
cannot be opened and reports what arrives on it, and uego-sim, a controller
simulator on a pseudo-terminal.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvaro <packaging@kelvaro.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kelvaro.example/)
# Libraries from the binaries (dpkg-shlibdeps); the window's font is no library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)
# Runs natively on a Wayland desktop that has no X server (where XWayland is, it prefers that).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The Debian package of the app: `cpack -G DEB` in the build folder gives
# tarnly_<version>_<arch>.deb. The binary, its desktop entry and its icons are
# installed by src/host.cmake; this adds the opt-in autostart entry.
if(WIN32 OR NOT TARGET tarnly)
  return()
endif()

# Not in /etc/xdg/autostart: every user would start the app at log-in. Each user
# who wants that copies the entry into ~/.config/autostart (see README.autostart).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.plover.tarnly-autostart.desktop
        DESTINATION share/tarnly/autostart RENAME com.plover.tarnly.desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.autostart DESTINATION share/tarnly/autostart)

# AppStream metadata, so that software centres list the app.
configure_file(${PROJECT_SOURCE_DIR}/packaging/com.plover.tarnly.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/com.plover.tarnly.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/com.plover.tarnly.metainfo.xml DESTINATION share/metainfo)

# The command line's manual page and its bash completion.
find_program(GZIP gzip REQUIRED)
set(man_page ${PROJECT_BINARY_DIR}/tarnly.1.gz)
add_custom_command(
  OUTPUT ${man_page}
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/tarnly.1 > ${man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/tarnly.1
  COMMENT "Compressing the manual page")
add_custom_target(tarnly_man_page ALL DEPENDS ${man_page})
add_dependencies(tarnly tarnly_man_page)
install(FILES ${man_page} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/tarnly DESTINATION share/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TARNLY_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make other programs' windows translucent, pinned or hidden")
set(CPACK_PACKAGE_DESCRIPTION "Mellowdesk (Tarnly) lives in the tray. Pick another program's window to make it
translucent, keep it on top, or hide it and show it again, also with system-wide
hotkeys. Quitting it from the tray undoes every change. Works on X11 sessions, and
on Wayland under sway, KDE Plasma and GNOME (through its bundled Shell extension,
enabled with: gnome-extensions enable tarnly@plover.com).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnly maintainers <tarnly@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library packages come from dpkg-shlibdeps (dpkg-dev) on the built binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installing an update asks for the administrator's password through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
# Icon cache and desktop database follow through the triggers of gtk-update-icon-cache
# and desktop-file-utils; the package needs no maintainer scripts of its own.
include(CPack)

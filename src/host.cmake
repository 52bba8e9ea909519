# The `tarnly` executable: entry, run, tray, and the wiring of the shell services.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRAY_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1 x11)

add_executable(tarnly main.cpp run.cpp tray.cpp)
target_link_libraries(tarnly PRIVATE tarnly_shell tarnly_backend_unavailable tarnly_recovery PkgConfig::TRAY_DEPS)
# The guardian is started from beside the app.
add_dependencies(tarnly tarnly-guardian)
# The services that have their own libraries slot in when those are part of the build.
if(TARGET tarnly_x11)
  target_link_libraries(tarnly PRIVATE tarnly_x11)
  target_compile_definitions(tarnly PRIVATE TARNLY_HAVE_X11=1)
endif()
if(TARGET tarnly_hotkeys)
  target_sources(tarnly PRIVATE shells/gtk/hotkey_service.cpp)
  target_link_libraries(tarnly PRIVATE tarnly_hotkeys)
  target_compile_definitions(tarnly PRIVATE TARNLY_HAVE_HOTKEYS=1)
endif()
if(TARGET tarnly_updater)
  target_sources(tarnly PRIVATE shells/gtk/updater_service.cpp)
  target_link_libraries(tarnly PRIVATE tarnly_updater)
  target_compile_definitions(tarnly PRIVATE TARNLY_HAVE_UPDATER=1)
endif()
tarnly_warnings(tarnly)
install(TARGETS tarnly RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/assets/com.plover.tarnly.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/tarnly.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME com.plover.tarnly.svg)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/tarnly-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.plover.tarnly.png)
endforeach()

# The `tarnly` executable: entry, run, tray, and the wiring of the shell services.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRAY_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1 x11)

add_executable(tarnly main.cpp run.cpp tray.cpp)
target_link_libraries(tarnly PRIVATE tarnly_shell PkgConfig::TRAY_DEPS)
if(TARGET tarnly_x11)
  target_link_libraries(tarnly PRIVATE tarnly_x11)
  target_compile_definitions(tarnly PRIVATE TARNLY_HAVE_X11=1)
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

# tarnly_nsis_installer(TARGET name VERSION v OUTPUT setup.exe APP_FILES files... DEPENDS targets...)
# Stages the app's files (the first one is installed as tarnly.exe) with the licence texts
# and builds the per-user installer with Debian's makensis.
find_program(MAKENSIS_PROGRAM makensis)

set(TARNLY_NSIS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tarnly.nsi)
# Licences of what the Windows build links in (the C++ runtime, winpthread, zlib, JSON).
set(TARNLY_WINDOWS_LICENSES
    /usr/share/doc/gcc-mingw-w64-base/copyright|gcc-runtime.txt
    /usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64.txt
    /usr/share/doc/libz-mingw-w64-dev/copyright|zlib.txt
    /usr/share/doc/nlohmann-json3-dev/copyright|nlohmann-json.txt)

# The installer's helper for the user's PATH (setup_path.cpp), built once for every installer.
add_executable(tarnly_setup_path ${CMAKE_CURRENT_LIST_DIR}/setup_path.cpp)
set_target_properties(tarnly_setup_path PROPERTIES OUTPUT_NAME setup_path)
target_compile_definitions(tarnly_setup_path PRIVATE UNICODE _UNICODE)
target_compile_options(tarnly_setup_path PRIVATE -Wall -Wextra -Werror)
target_link_options(tarnly_setup_path PRIVATE -municode)
target_link_libraries(tarnly_setup_path PRIVATE advapi32 user32)

# Authenticode signing (packaging/windows/sign.sh, osslsigncode) when a certificate and
# its key are configured: every program of ours before the installer takes it, the
# uninstaller as it is made, and the setup last. Without them the build is unsigned.
set(TARNLY_SIGN_CERTIFICATE "" CACHE FILEPATH "Code-signing certificate chain (PEM) for the Windows programs")
set(TARNLY_SIGN_KEY "" CACHE FILEPATH "Its private key (PEM)")
set(TARNLY_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.sh)
if(TARNLY_SIGN_CERTIFICATE AND TARNLY_SIGN_KEY)
  find_program(OSSLSIGNCODE_PROGRAM osslsigncode REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  message(STATUS "Windows programs: signed with ${TARNLY_SIGN_CERTIFICATE}")
else()
  message(STATUS "Windows programs: unsigned (no TARNLY_SIGN_CERTIFICATE and TARNLY_SIGN_KEY)")
endif()

function(tarnly_nsis_installer)
  cmake_parse_arguments(I "" "TARGET;VERSION;OUTPUT" "APP_FILES;DEPENDS" ${ARGN})
  if(NOT MAKENSIS_PROGRAM)
    message(FATAL_ERROR "makensis was not found; scripts/setup.sh installs it (Debian package nsis)")
  endif()
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${I_TARGET}-stage)
  set(copies "")
  list(GET I_APP_FILES 0 main)
  list(REMOVE_AT I_APP_FILES 0)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${main} ${stage}/app/tarnly.exe)
  foreach(file IN LISTS I_APP_FILES)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${file} ${stage}/app/)
  endforeach()
  foreach(entry IN LISTS TARNLY_WINDOWS_LICENSES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 from)
    list(GET parts 1 to)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${from} ${stage}/licenses/${to})
  endforeach()
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnly_setup_path> ${stage}/setup_path.exe)
  set(signing "")
  set(sign_setup "")
  if(TARNLY_SIGN_CERTIFICATE AND TARNLY_SIGN_KEY)
    set(sign bash ${TARNLY_SIGN_SCRIPT} --cert ${TARNLY_SIGN_CERTIFICATE} --key ${TARNLY_SIGN_KEY})
    list(APPEND copies COMMAND ${sign} ${stage}/app ${stage}/setup_path.exe)
    string(REPLACE ";" " " sign_text "${sign}")
    set(signing "-DSIGN_COMMAND=${sign_text}")
    set(sign_setup COMMAND ${sign} ${I_OUTPUT})
  endif()
  add_custom_command(
    OUTPUT ${I_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/app ${stage}/licenses
    ${copies}
    COMMAND ${MAKENSIS_PROGRAM} -V2 -WX -DVERSION=${I_VERSION} -DPUBLISHER=${TARNLY_PUBLISHER} -DAPP_DIR=${stage}/app
            -DLICENSE_DIR=${stage}/licenses -DPATH_HELPER=${stage}/setup_path.exe ${signing}
            -DOUTFILE=${I_OUTPUT} ${TARNLY_NSIS_SCRIPT}
    ${sign_setup}
    DEPENDS ${TARNLY_NSIS_SCRIPT} ${I_DEPENDS} ${main} ${I_APP_FILES} tarnly_setup_path ${TARNLY_SIGN_SCRIPT}
    COMMENT "Building ${I_OUTPUT}"
    VERBATIM)
  add_custom_target(${I_TARGET} ALL DEPENDS ${I_OUTPUT})
endfunction()

# libsodium for the Windows build: the NuGet package's win-x64 DLL, with Debian's
# libsodium headers (the functions used here have kept their signatures since 1.0.18).
# GNU ld links against the DLL itself, so no import library is made. The DLL ships
# beside the program (TARNLY_LIBSODIUM_DLL).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows_nuget.cmake)

# The headers through a folder that holds them and nothing else: adding /usr/include
# itself would put glibc's headers before mingw's.
set(sodium_headers ${CMAKE_BINARY_DIR}/sodium-headers)
if(NOT EXISTS /usr/include/sodium.h)
  message(FATAL_ERROR "Debian's libsodium headers are missing: run scripts/setup.sh (libsodium-dev)")
endif()
if(NOT EXISTS ${sodium_headers}/sodium.h)
  file(MAKE_DIRECTORY ${sodium_headers})
  file(CREATE_LINK /usr/include/sodium.h ${sodium_headers}/sodium.h SYMBOLIC)
  file(CREATE_LINK /usr/include/sodium ${sodium_headers}/sodium SYMBOLIC)
endif()

add_library(tarnly_sodium SHARED IMPORTED GLOBAL)
set_target_properties(tarnly_sodium PROPERTIES IMPORTED_LOCATION ${TARNLY_LIBSODIUM_DLL}
                                               IMPORTED_IMPLIB ${TARNLY_LIBSODIUM_DLL})
target_include_directories(tarnly_sodium SYSTEM INTERFACE ${sodium_headers})

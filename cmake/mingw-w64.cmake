# Cross build for 64-bit Windows with mingw-w64, tests run under Wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix variants: the default win32 thread model has no std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and libraries come from the mingw sysroot only, so nothing of the Linux
# system leaks into the Windows executables; programs (Python) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: libstdc++, libgcc and winpthread are linked in, so the executables
# need no DLL beyond those of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# zlib (libz-mingw-w64-dev) ships an import library too; FindZLIB would prefer it and
# the executables would then need zlib1.dll. Take the static archive instead.
set(ZLIB_USE_STATIC_LIBS ON)

# nlohmann_json is header-only and its Debian package is architecture-independent.
# Its package config derives the include folder from its own location, so it is
# reached through a small prefix of links that holds the nlohmann headers and nothing
# else: adding /usr/include itself would put glibc's headers before mingw's.
set(tarnly_cross_prefix ${CMAKE_BINARY_DIR}/cross-prefix)
if(NOT EXISTS ${tarnly_cross_prefix}/share/cmake/nlohmann_json AND EXISTS /usr/share/cmake/nlohmann_json)
  file(MAKE_DIRECTORY ${tarnly_cross_prefix}/include ${tarnly_cross_prefix}/share/cmake)
  file(CREATE_LINK /usr/include/nlohmann ${tarnly_cross_prefix}/include/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/share/cmake/nlohmann_json ${tarnly_cross_prefix}/share/cmake/nlohmann_json SYMBOLIC)
endif()
set(nlohmann_json_DIR ${tarnly_cross_prefix}/share/cmake/nlohmann_json CACHE PATH "nlohmann_json package config")

# ctest runs the test executables under Wine; the caller provides WINEPREFIX and DISPLAY.
find_program(TARNLY_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TARNLY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNLY_WINE})
endif()

# Third-party pieces of the Windows build that Debian has no mingw package for.
#
# NuGet: the WebView2 SDK (header + loader DLL) and libsodium's win-x64 DLL.
include(${CMAKE_CURRENT_LIST_DIR}/windows_nuget.cmake)

# WebView2.h, seen through an include folder of our own: the header includes
# "EventToken.h", which mingw ships in lower case only.
set(webview2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(MAKE_DIRECTORY ${webview2_shim})
file(WRITE ${webview2_shim}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
configure_file(${webview2_shim}/EventToken.h.in ${webview2_shim}/EventToken.h COPYONLY)
add_library(tarnly_webview2_sdk INTERFACE)
target_include_directories(tarnly_webview2_sdk SYSTEM INTERFACE ${webview2_shim} ${TARNLY_WEBVIEW2_DIR}/build/native/include)

# Brotli's decoder, built from Debian's source package (Debian has no mingw build of
# it); scripts/setup.sh unpacks the source there.
set(TARNLY_BROTLI_SOURCE /opt/tarnly/src/brotli CACHE PATH "Debian's brotli source, unpacked")
if(NOT EXISTS ${TARNLY_BROTLI_SOURCE}/c/dec/decode.c)
  message(FATAL_ERROR "no brotli source at ${TARNLY_BROTLI_SOURCE}: run scripts/setup.sh")
endif()
file(GLOB brotli_sources ${TARNLY_BROTLI_SOURCE}/c/common/*.c ${TARNLY_BROTLI_SOURCE}/c/dec/*.c)
add_library(tarnly_brotlidec STATIC ${brotli_sources})
target_include_directories(tarnly_brotlidec SYSTEM PUBLIC ${TARNLY_BROTLI_SOURCE}/c/include)
set_target_properties(tarnly_brotlidec PROPERTIES LINKER_LANGUAGE C)

# Third-party pieces of the Windows build that Debian has no mingw package for.
#
# NuGet: the WebView2 SDK (header + loader DLL) and libsodium's win-x64 DLL, taken as any
# consumer takes them: a restore of a project file with pinned package references, into
# this build folder. The .NET SDK that runs the restore is installed by scripts/setup.sh.
set(TARNLY_NUGET_DIR ${CMAKE_BINARY_DIR}/nuget)
set(TARNLY_NUGET_PACKAGES ${TARNLY_NUGET_DIR}/packages)
set(webview2_version 1.0.2903.40)
set(libsodium_version 1.0.22)
set(nuget_project ${PROJECT_SOURCE_DIR}/cmake/nuget/windows-deps.csproj)
set(nuget_stamp ${TARNLY_NUGET_DIR}/restored.stamp)
if(NOT EXISTS ${nuget_stamp} OR ${nuget_project} IS_NEWER_THAN ${nuget_stamp})
  find_program(DOTNET dotnet REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  # The project is copied, so restore's obj/ folder lands here and not in the sources.
  file(MAKE_DIRECTORY ${TARNLY_NUGET_DIR}/project)
  configure_file(${nuget_project} ${TARNLY_NUGET_DIR}/project/windows-deps.csproj COPYONLY)
  message(STATUS "Restoring the Windows NuGet packages into ${TARNLY_NUGET_PACKAGES}")
  execute_process(
    COMMAND ${DOTNET} restore ${TARNLY_NUGET_DIR}/project/windows-deps.csproj --packages ${TARNLY_NUGET_PACKAGES}
            --nologo --verbosity quiet
    RESULT_VARIABLE restore_status)
  if(NOT restore_status EQUAL 0)
    message(FATAL_ERROR "dotnet restore of the Windows NuGet packages failed (${restore_status})")
  endif()
  file(TOUCH ${nuget_stamp})
endif()
set(TARNLY_WEBVIEW2_DIR ${TARNLY_NUGET_PACKAGES}/microsoft.web.webview2/${webview2_version})
# Cached so packaging (another folder) ships the same loader.
set(TARNLY_WEBVIEW2_LOADER ${TARNLY_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll CACHE INTERNAL "")
set(TARNLY_LIBSODIUM_DIR ${TARNLY_NUGET_PACKAGES}/libsodium/${libsodium_version})
set(TARNLY_LIBSODIUM_DLL ${TARNLY_LIBSODIUM_DIR}/runtimes/win-x64/native/libsodium.dll)
foreach(file ${TARNLY_WEBVIEW2_DIR}/build/native/include/WebView2.h ${TARNLY_WEBVIEW2_LOADER} ${TARNLY_LIBSODIUM_DLL})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the NuGet restore did not provide ${file}")
  endif()
endforeach()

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

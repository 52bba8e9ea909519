# The Windows build's NuGet packages, restored once per build folder (the updater and the
# shell both take pieces of them; whichever folder is configured first restores).
include_guard(GLOBAL)
#
# NuGet: the WebView2 SDK (header + loader DLL) and libsodium's win-x64 DLL, taken as any
# consumer takes them: a restore of a project file with pinned package references, into
# this build folder. The .NET SDK that runs the restore is installed by scripts/setup.sh.
set(TARNLY_NUGET_DIR ${CMAKE_BINARY_DIR}/nuget CACHE INTERNAL "")
set(TARNLY_NUGET_PACKAGES ${TARNLY_NUGET_DIR}/packages CACHE INTERNAL "")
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
set(TARNLY_WEBVIEW2_DIR ${TARNLY_NUGET_PACKAGES}/microsoft.web.webview2/${webview2_version} CACHE INTERNAL "")
# Cached so packaging (another folder) ships the same loader.
set(TARNLY_WEBVIEW2_LOADER ${TARNLY_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll CACHE INTERNAL "")
set(TARNLY_LIBSODIUM_DIR ${TARNLY_NUGET_PACKAGES}/libsodium/${libsodium_version} CACHE INTERNAL "")
# Cached so the tests and packaging (other folders) ship the same DLL.
set(TARNLY_LIBSODIUM_DLL ${TARNLY_LIBSODIUM_DIR}/runtimes/win-x64/native/libsodium.dll CACHE INTERNAL "")
foreach(file ${TARNLY_WEBVIEW2_DIR}/build/native/include/WebView2.h ${TARNLY_WEBVIEW2_LOADER} ${TARNLY_LIBSODIUM_DLL})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the NuGet restore did not provide ${file}")
  endif()
endforeach()


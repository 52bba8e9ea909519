# Updater settings, compiled into the program. The default build has neither an endpoint
# nor a key: it makes no update request and its update tab says so. A release build sets
# both to the publisher's endpoint and public key; a test build points them at a loopback
# server and a key pair made for the run. Only a public key ever belongs here: the secret
# key stays with whoever signs releases.
set(TARNLY_UPDATER_ENDPOINT "" CACHE STRING
    "Update endpoint URL template (https only); empty: this build checks for no updates")
set(TARNLY_UPDATER_PUBLIC_KEY "" CACHE STRING
    "Updater public key: base64 of a minisign public-key file; set together with the endpoint")
# Empty: the system's certificate authorities. Only a test build sets it, to a test CA
# that signs its loopback server's certificate.
set(TARNLY_UPDATER_CA_FILE "" CACHE FILEPATH "Certificate authorities to trust instead of the system's (test builds only)")
# Installing on Linux: the privilege prompt and the privileged helper are run by absolute
# path, never found through PATH. Only the end-to-end test build points them at stand-ins.
set(TARNLY_PRIVILEGE_PROGRAM "/usr/bin/pkexec" CACHE FILEPATH "The privilege prompt that runs the install helper")
set(TARNLY_INSTALL_HELPER "/usr/lib/tarnly/install-update" CACHE FILEPATH "The privileged helper that installs an update")
set(TARNLY_PACKAGE_INSTALLER "/usr/bin/apt-get" CACHE FILEPATH "The package tool the install helper runs")
option(TARNLY_UPDATER_REQUIRE_SIGNED_VERSION "Signatures must name the version they were signed for" ON)

include(${CMAKE_CURRENT_LIST_DIR}/updater_check.cmake)
tarnly_check_updater_settings("${TARNLY_UPDATER_ENDPOINT}" "${TARNLY_UPDATER_PUBLIC_KEY}")

if(WIN32)
  set(TARNLY_UPDATER_TARGET "windows")
else()
  set(TARNLY_UPDATER_TARGET "linux")
endif()
set(TARNLY_UPDATER_ARCH "x86_64")
if(TARNLY_UPDATER_REQUIRE_SIGNED_VERSION)
  set(TARNLY_UPDATER_REQUIRE_SIGNED_VERSION_VALUE true)
else()
  set(TARNLY_UPDATER_REQUIRE_SIGNED_VERSION_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/updater_settings.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/updater_settings.hpp @ONLY)

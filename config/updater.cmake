# Updater settings, compiled into the program. A test build points them at a loopback
# server and a key pair made for the run; a release build sets the publisher's endpoint
# and public key. Only a public key ever belongs here: the secret key stays with whoever
# signs releases.
set(TARNLY_UPDATER_ENDPOINT "https://updates.tarnly.example/api/update/{{target}}/{{arch}}/{{current_version}}"
    CACHE STRING "Update endpoint URL template (https only)")
# base64 of a minisign public-key file. This default's secret half was not kept, so it
# verifies nothing: release builds must set their own key.
set(TARNLY_UPDATER_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTVCNDZFOTFFRENBMzU3NQpSV1IxTmNydGtXNjA1WDhNU2djZGhqOE1sRjA2cGRGZ2ZmQmk0Z3JMbC9URlBwaStEcEpZY0d5RQo="
    CACHE STRING "Updater public key: base64 of a minisign public-key file")
# Empty: the system's certificate authorities. Only a test build sets it, to a test CA
# that signs its loopback server's certificate.
set(TARNLY_UPDATER_CA_FILE "" CACHE FILEPATH "Certificate authorities to trust instead of the system's (test builds only)")
option(TARNLY_UPDATER_REQUIRE_SIGNED_VERSION "Signatures must name the version they were signed for" ON)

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

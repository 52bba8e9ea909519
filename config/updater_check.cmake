# The endpoint and the public key come as a pair: an endpoint without a key could never
# verify a download, and a key without an endpoint is a release build missing its server.
# Also runs on its own (cmake -DENDPOINT=… -DPUBLIC_KEY=… -P updater_check.cmake), which
# is how the tests try each combination without configuring a whole build.
function(tarnly_check_updater_settings endpoint public_key)
  if(endpoint STREQUAL "" AND public_key STREQUAL "")
    return()
  endif()
  if(public_key STREQUAL "")
    message(FATAL_ERROR
      "TARNLY_UPDATER_ENDPOINT is set but TARNLY_UPDATER_PUBLIC_KEY is empty. A release build sets both "
      "(the public key is the base64 of the minisign public-key file that signs its releases); "
      "a build without updates leaves both empty.")
  endif()
  if(endpoint STREQUAL "")
    message(FATAL_ERROR
      "TARNLY_UPDATER_PUBLIC_KEY is set but TARNLY_UPDATER_ENDPOINT is empty. A release build sets both "
      "(the endpoint is an https URL template such as "
      "https://updates.example.org/api/update/{{target}}/{{arch}}/{{current_version}}); "
      "a build without updates leaves both empty.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tarnly_check_updater_settings("${ENDPOINT}" "${PUBLIC_KEY}")
endif()

/*
 * Supplies error messages in two forms: constants for wording known at compile time, and functions
 * for sentences with run-time values in the middle. The constants whose names end in `_prefix` are
 * unfinished sentences that close with a space, so a value can follow directly. The functions
 * return an owning string and check nothing themselves: they word a failure that was already
 * found. No state is shared, so calls may come in any order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fixed failure texts of the updater. They reach the page unchanged and are shown
// inside its update error message, so they are part of the interface: change none of them.
namespace tarnly::updater::texts {

// These views point at string literals, which live as long as the program, so a view may be kept
// or passed on without copying.
inline constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view no_release_json = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view url_not_set = "the `url` field was not set on the updater response";
inline constexpr std::string_view signature_not_set = "the `signature` field was not set on the updater response";
inline constexpr std::string_view invalid_pub_date_prefix = "invalid value for `pub_date`: ";
inline constexpr std::string_view download_status_prefix = "Download request failed with status: ";
// The compiler joins the adjacent literals with nothing between them, so the space closing the
// first piece keeps "the" and "release" apart.
inline constexpr std::string_view signature_not_base64 =
    "The update signature could not be decoded: it must be the contents of the signature file made by the "
    "release build, as a string";
inline constexpr std::string_view signature_invalid = "The signature verification failed";
inline constexpr std::string_view signature_other_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view invalid_minisign_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view signed_version_missing =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
inline constexpr std::string_view invalid_binary_format = "invalid updater binary format";
inline constexpr std::string_view binary_not_in_archive = "binary for the current target not found in the archive";
inline constexpr std::string_view temporary_directory = "failed to create temporary directory";
inline constexpr std::string_view no_update_server = "This build has no update server configured";
// A fault of the signature library: answered instead of going on unverified.
inline constexpr std::string_view signature_library_unavailable =
    "The signature library (libsodium) could not be initialised, so the update cannot be verified";
// With 5 appended this reads "ShellExecuteW failed with code 5".
inline constexpr std::string_view shell_execute_prefix = "ShellExecuteW failed with code ";

// "None of the fallback platforms `["a", "b"]` were found in the response `platforms` object"
inline std::string no_platform_entry(const std::vector<std::string>& candidates) {
  std::string list = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The separator goes before every entry but the first, so one candidate gives ["a"] without a
    // stray comma, and an empty list gives [].
    if (i > 0) list += ", ";
    list += '"' + candidates[i] + '"';
  }
  list += ']';
  return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
}

// The limit is printed as plain decimal digits: 1048576 gives "limit of 1048576 bytes".
inline std::string manifest_too_large(std::uint64_t limit) {
  return "The update manifest is larger than the limit of " + std::to_string(limit) + " bytes";
}

inline std::string manifest_too_deep(std::size_t limit) {
  return "The update manifest nests arrays and objects deeper than the limit of " + std::to_string(limit) + " levels";
}

inline std::string download_too_large(std::uint64_t limit) {
  return "The update download is larger than the limit of " + std::to_string(limit) + " bytes";
}

// Both parameters have the same type, so swapped arguments would compile and blame the wrong
// version: the signed one comes first. The views are copied into the result and need to live only
// for the call.
inline std::string signed_version_mismatch(std::string_view signed_version, std::string_view announced_version) {
  return "The update was signed for version " + std::string(signed_version) +
         " but the update endpoint announced version " + std::string(announced_version) +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

}  // namespace tarnly::updater::texts

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/semver.hpp"

namespace tarnly::updater {

// An update manifest as the endpoint answers it. Only the members the updater uses are
// checked; unknown members are ignored and kept in `raw`.
struct Manifest {
  std::string version;  // as announced, leading "v" characters dropped
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, checked
  nlohmann::json raw;                   // the whole manifest as received
};

// Where to download the release for this machine, and its signature (base64 text).
struct Download {
  std::string url;
  std::string signature;
};

// A real manifest nests three or four levels; this leaves ample room.
inline constexpr std::size_t max_manifest_depth = 64;

// Reads a manifest body. Failure texts: the JSON parser's own description for text that
// is not JSON, or a description naming the member that is missing or of the wrong kind.
Result<Manifest> parse_manifest(std::string_view body);

// Platform keys to look for, in order: "<target>-<arch>-<kind>" first when the copy knows
// its installer kind, then "<target>-<arch>".
std::vector<std::string> candidate_platform_keys(std::string_view target, std::string_view arch,
                                                 const std::optional<std::string>& installer_kind);

// The download for these candidates: the flat `url`/`signature` when there is no
// `platforms` object, otherwise the entry of the first candidate present in it.
Result<Download> choose_download(const Manifest& manifest, const std::vector<std::string>& candidates);

// Done when `text` is an RFC 3339 date-time, otherwise a description of what is wrong.
Result<Done> check_rfc3339(std::string_view text);

}  // namespace tarnly::updater

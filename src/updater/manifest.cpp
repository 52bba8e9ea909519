/*
 * Turns the update server's JSON answer into a Manifest and picks from it the download for this
 * platform. parse_manifest checks the nesting depth, the version, the optional notes and date, and
 * the outer shape of `platforms`, and keeps the whole document in `raw`. choose_download later
 * reads `raw` with the keys from candidate_platform_keys, most specific first, so a platform entry
 * is checked only when it is the one chosen. Malformed input is reported as a Failure with a
 * readable text, and JSON parser exceptions are turned into one as well.
 */
#include "updater/manifest.hpp"

#include <algorithm>

#include "common/json_nesting.hpp"
#include "updater/failure_texts.hpp"

namespace tarnly::updater {
namespace {

using nlohmann::json;

std::string wrong_type(std::string_view member, std::string_view expected) {
  return "invalid type for `" + std::string(member) + "` in the updater response: expected " + std::string(expected);
}

// Reads an optional string member; a present member of another type is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* member) {
  const auto it = object.find(member);
  // Null counts as absent, but an empty string counts as present: an empty `pub_date` goes on to
  // the date check and fails there.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Failure{wrong_type(member, "a string")};
  return std::optional<std::string>{it->get<std::string>()};
}

// Reads exactly `count` digits, with no sign or spaces allowed, and fails if the text ends early.
// Callers ask for 2 or 4 digits, so the int cannot overflow.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The month must already be known to lie in 1 to 12, since it indexes the table. Century years are
// leap only when divisible by 400: February has 29 days in 2000 but 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Positions count from zero, as string indexes do.
Failure at_position(std::string_view what, std::size_t position) {
  return Failure{std::string(what) + " at position " + std::to_string(position)};
}

}  // namespace

// Walks the text from left to right, with fixed offsets up to the seconds and a moving index after
// them. Each size test guards the character read beside it, so a text cut short at any point gives
// a Failure instead of a read past its end.
Result<Done> check_rfc3339(std::string_view t) {
  // full-date "T" partial-time time-offset, e.g. 2026-12-01T08:30:00.5+01:00
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(t, 0, 4, year)) return at_position("expected a four-digit year", 0);
  if (t.size() <= 4 || t[4] != '-') return at_position("expected '-'", 4);
  if (!read_digits(t, 5, 2, month) || month < 1 || month > 12) return at_position("invalid month", 5);
  if (t.size() <= 7 || t[7] != '-') return at_position("expected '-'", 7);
  // Relies on the month test above having passed, because days_in_month does not check its
  // argument.
  if (!read_digits(t, 8, 2, day) || day < 1 || day > days_in_month(year, month)) {
    return at_position("invalid day", 8);
  }
  if (t.size() <= 10 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) {
    return at_position("expected 'T' between date and time", 10);
  }
  if (!read_digits(t, 11, 2, hour) || hour > 23) return at_position("invalid hour", 11);
  if (t.size() <= 13 || t[13] != ':') return at_position("expected ':'", 13);
  if (!read_digits(t, 14, 2, minute) || minute > 59) return at_position("invalid minute", 14);
  if (t.size() <= 16 || t[16] != ':') return at_position("expected ':'", 16);
  // 60 allows a leap second.
  if (!read_digits(t, 17, 2, second) || second > 60) return at_position("invalid second", 17);
  // The date and time up to the seconds fill positions 0 to 18. In the example above, '.' is at
  // 19, its digit at 20, '+' at 21, and the offset ends at 27, the length of the text.
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    // Steps over the dot first, so an index that has not moved past `start` means no digit
    // followed it.
    const auto start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return at_position("expected fraction digits", start);
  }
  if (at >= t.size()) return at_position("expected a time offset ('Z' or +hh:mm)", at);
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int offset_hour = 0, offset_minute = 0;
    if (!read_digits(t, at + 1, 2, offset_hour) || offset_hour > 23) return at_position("invalid offset hour", at + 1);
    if (t.size() <= at + 3 || t[at + 3] != ':') return at_position("expected ':'", at + 3);
    if (!read_digits(t, at + 4, 2, offset_minute) || offset_minute > 59) {
      return at_position("invalid offset minute", at + 4);
    }
    // Sign, two digits, colon and two digits.
    at += 6;
  } else {
    return at_position("expected a time offset ('Z' or +hh:mm)", at);
  }
  if (at != t.size()) return at_position("unexpected trailing characters", at);
  return Done{};
}

Result<Manifest> parse_manifest(std::string_view body) {
  Manifest manifest;
  // Measured on the raw text, so an answer that is too deep is refused before the parser builds a
  // document from it.
  if (json_nesting_depth(body) > max_manifest_depth) return Failure{texts::manifest_too_deep(max_manifest_depth)};
  try {
    manifest.raw = json::parse(body);
  } catch (const json::exception& e) {
    return Failure{e.what()};
  }
  const json& root = manifest.raw;
  if (!root.is_object()) return Failure{"the updater response is not a JSON object"};

  // `name` is the older spelling of `version`.
  auto version_member = root.find("version");
  // The fallback applies only when `version` is missing altogether. A null `version` is still
  // found, and fails the string test below.
  if (version_member == root.end()) version_member = root.find("name");
  if (version_member == root.end()) return Failure{"the `version` field was not set on the updater response"};
  if (!version_member->is_string()) return Failure{wrong_type("version", "a string")};
  const auto announced = version_member->get_ref<const std::string&>();
  const auto stripped = strip_version_prefix(announced);
  auto semver = SemVer::parse(stripped);
  if (!semver) {
    // Quotes the version as the server sent it, prefix included, while the manifest keeps the
    // stripped text.
    return Failure{"invalid value for `version`: `" + announced + "` is not a semantic version"};
  }
  manifest.version = std::string(stripped);
  manifest.semver = std::move(*semver);

  auto notes = optional_string(root, "notes");
  if (!notes) return notes.failure();
  manifest.notes = std::move(notes).value();

  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) return pub_date.failure();
  manifest.pub_date = std::move(pub_date).value();
  if (manifest.pub_date) {
    // The check only accepts or refuses: the date stays in the manifest as text, and a bad one
    // fails the whole manifest.
    if (const auto date = check_rfc3339(*manifest.pub_date); !date)
      return Failure{std::string(texts::invalid_pub_date_prefix) + date.text()};
  }

  // Only the outer shape is checked, so a faulty entry for another platform does not block this
  // one. Null is refused here, unlike for `notes` and `pub_date`.
  if (const auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_object()) {
    return Failure{wrong_type("platforms", "an object")};
  }
  return manifest;
}

// The order is the order of preference: "linux", "x86_64" and "deb" give "linux-x86_64-deb", then
// "linux-x86_64". An absent or empty installer kind leaves just the base key.
std::vector<std::string> candidate_platform_keys(std::string_view target, std::string_view arch,
                                                 const std::optional<std::string>& installer_kind) {
  const std::string base = std::string(target) + '-' + std::string(arch);
  if (installer_kind && !installer_kind->empty()) return {base + '-' + *installer_kind, base};
  return {base};
}

// Expects a manifest from parse_manifest, which has made sure that `platforms`, if present, is an
// object.
Result<Download> choose_download(const Manifest& manifest, const std::vector<std::string>& candidates) {
  const json& root = manifest.raw;
  const json* entry = nullptr;
  if (const auto platforms = root.find("platforms"); platforms != root.end()) {
    for (const auto& key : candidates) {
      if (const auto found = platforms->find(key); found != platforms->end()) {
        // Points into manifest.raw, so nothing is copied until the two strings are taken at the
        // end.
        entry = &*found;
        break;
      }
    }
    // Once `platforms` exists, a `url` at the top level is not used as a fallback. The first key
    // found is also final: if its entry is incomplete, the remaining candidates are not tried.
    if (entry == nullptr) return Failure{texts::no_platform_entry(candidates)};
    if (!entry->is_object()) return Failure{wrong_type("platforms", "an object for each platform entry")};
  } else {
    // Without `platforms`, the answer describes a single download, with `url` and `signature` at
    // the top level.
    entry = &root;
  }
  const auto url = entry->find("url");
  if (url == entry->end() || url->is_null()) return Failure{std::string(texts::url_not_set)};
  if (!url->is_string()) return Failure{wrong_type("url", "a string")};
  const auto signature = entry->find("signature");
  // A missing or null signature is an error, so no Download is returned without signature text.
  if (signature == entry->end() || signature->is_null()) return Failure{std::string(texts::signature_not_set)};
  if (!signature->is_string()) return Failure{wrong_type("signature", "a string")};
  return Download{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace tarnly::updater

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnly::updater {

// A semantic version (MAJOR.MINOR.PATCH[-pre.release][+build]) as published releases
// name themselves. Ordering follows semantic-version precedence: build metadata is kept
// for display and exact comparison but never decides which release is newer, so a
// rebuilt "0.3.0+2" is not offered to a running 0.3.0.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // dot-separated identifiers, ignored for precedence

  // Strict parse; nullopt for anything that is not a semantic version.
  static std::optional<SemVer> parse(std::string_view text);

  // Same parse after dropping any leading "v" characters, as release tags are often written.
  static std::optional<SemVer> parse_tag(std::string_view text);

  // Precedence only: build metadata does not take part.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare_precedence(a, b); }
  friend bool operator==(const SemVer& a, const SemVer& b) { return compare_precedence(a, b) == 0; }

  // Equal in every part, build metadata included.
  [[nodiscard]] bool identical(const SemVer& other) const;

  [[nodiscard]] std::string to_string() const;

 private:
  static std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);
};

// Drops every leading 'v' (release tags such as "v0.3.1").
std::string_view strip_version_prefix(std::string_view text);

}  // namespace tarnly::updater

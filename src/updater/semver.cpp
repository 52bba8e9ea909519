/*
 * Parses, orders and prints semantic versions. Parsing cuts the text from the right, first build
 * metadata, then pre-release, then the three numbers, and one bad part refuses the whole text.
 * Comparison relies on what parsing guarantees, namely that identifiers are not empty and numeric
 * pre-release identifiers have no leading zeros.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarnly::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports a number beyond 64 bits as an error, so 18446744073709551616 is refused
  // rather than wrapped.
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; pre-release numeric identifiers may not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = s.find('.');
    const auto part = s.substr(0, dot);
    // An empty part comes from an empty text, a leading or trailing dot, or two dots in a row.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

// Works on the text, so numeric identifiers of any length can be compared: "9" is below "10"
// because it is shorter, and "10" is below "11" by character order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Leading zeros are refused, so a longer number is a larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so 1.0.0-1 comes before 1.0.0-alpha.
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string_view strip_version_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The plus must be looked for before the dash, since build metadata may contain dashes.
  // "1.2.3+b-7" has build "b-7" and no pre-release; splitting at the dash first would cut the
  // build in two.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

std::optional<SemVer> SemVer::parse_tag(std::string_view text) { return parse(strip_version_prefix(text)); }

std::strong_ordering SemVer::compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

// The == here ignores build metadata, so the build lists need their own comparison.
bool SemVer::identical(const SemVer& other) const { return *this == other && build == other.build; }

std::string SemVer::to_string() const {
  // Puts the parts back in the order parse expects, so text that parse accepted comes out
  // unchanged.
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) out += '-' + join(pre_release);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

}  // namespace tarnly::updater

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarnly::commands {

// The plural category (zero, one, two, few, many, other) of a whole number in one of the
// page's languages, by the same rules the page's catalogue uses; "other" for a language
// without its own rule.
[[nodiscard]] std::string_view plural_category(std::string_view language, std::uint64_t count);

// A counted text of the page's catalogue: one text per plural category of `language`,
// each with `{count}` where the number goes.
struct CountedText {
  std::string language;
  std::map<std::string, std::string, std::less<>> forms;

  // The form for `count` (else "other", else empty) with every `{count}` replaced.
  [[nodiscard]] std::string for_count(std::uint64_t count) const;

  friend bool operator==(const CountedText&, const CountedText&) = default;
};

}  // namespace tarnly::commands

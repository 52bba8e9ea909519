/*
 * Picks the wording that fits a number and puts the number into it. for_count asks plural_category
 * for the category of its language, looks that up among its forms, and falls back to "other".
 */
#include "commands/counted_text.hpp"

namespace tarnly::commands {

std::string_view plural_category(std::string_view language, std::uint64_t n) {
  // Whole numbers only: the rules' terms for fractions never apply to a count.
  const std::string_view base = language.substr(0, language.find('-'));
  const std::uint64_t tens = n % 10;
  const std::uint64_t hundreds = n % 100;
  const bool millions = n != 0 && n % 1000000 == 0;
  if (base == "en" || base == "de" || base == "tr") return n == 1 ? "one" : "other";
  // Only whole multiples of a million are "many": 2000000 is, 2500000 is "other".
  if (base == "es" || base == "it") return n == 1 ? "one" : millions ? "many" : "other";
  if (base == "fr" || base == "pt") return n <= 1 ? "one" : millions ? "many" : "other";
  if (base == "ru") {
    // The last two digits overrule the last one: 21 is "one" but 11 is "many", 22 is "few" but 12
    // is "many".
    if (tens == 1 && hundreds != 11) return "one";
    if (tens >= 2 && tens <= 4 && (hundreds < 12 || hundreds > 14)) return "few";
    return "many";
  }
  if (base == "ar") {
    if (n <= 2) return n == 0 ? "zero" : n == 1 ? "one" : "two";
    if (hundreds >= 3 && hundreds <= 10) return "few";
    if (hundreds >= 11) return "many";
    // Left for last two digits 00 to 02 above 2, such as 100 or 102.
    return "other";
  }
  return "other";  // Chinese, Japanese, Korean
}

std::string CountedText::for_count(std::uint64_t count) const {
  auto found = forms.find(plural_category(language, count));
  if (found == forms.end()) found = forms.find("other");
  if (found == forms.end()) return {};
  static constexpr std::string_view placeholder = "{count}";
  const std::string number = std::to_string(count);
  std::string text;
  std::string_view rest = found->second;
  // One pass from left to right, as the page fills its placeholders.
  for (auto at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
    text.append(rest.substr(0, at)).append(number);
    // Steps past the placeholder, so inserted text is never searched again.
    rest.remove_prefix(at + placeholder.size());
  }
  text.append(rest);
  return text;
}

}  // namespace tarnly::commands

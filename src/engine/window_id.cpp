/*
 * Converts window handles to and from hexadecimal text with the standard number conversions,
 * adding the checks and the letter case those leave out.
 */
#include "engine/window_id.hpp"

#include <array>
#include <charconv>

namespace tarnly::engine {

std::optional<WindowHandle> parse_window_id(std::string_view text) {
  // A single plus goes: "+00ff" reads as 255, while "+" alone and "++1" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars would accept a leading minus sign; digits only from here on.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  WindowHandle value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // More than 16 significant digits overflow the handle and land here as an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_window_id(WindowHandle handle) {
  std::array<char, 16> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), handle, 16);
  std::string text(buffer.data(), end);
  // to_chars writes lower-case letters: 48879 comes as "beef" and leaves as "BEEF".
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  (void)error;  // 16 hex digits always fit
  return text;
}

}  // namespace tarnly::engine

/*
 * Converts text between UTF-8 and wide strings by way of std::u16string, copied unit by unit
 * because Windows wchar_t holds 16 bits.
 */
#include "shells/windows/win_handles.hpp"

#include "engine/text.hpp"

namespace tarnly::winshell {

std::wstring widen(std::string_view utf8) {
  const std::u16string wide = tarnly::text::utf8_to_utf16(utf8);
  return {wide.begin(), wide.end()};
}

std::string narrow(std::wstring_view utf16) {
  return tarnly::text::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

}  // namespace tarnly::winshell

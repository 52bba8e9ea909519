#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text conversions shared by every backend, so that titles and paths come out
// byte-for-byte the same whichever platform read them.
namespace tarnly::text {

// Longest title the engine reads, in UTF-16 code units (a 512-unit buffer with its terminator).
inline constexpr std::size_t max_title_units = 511;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; every ill-formed byte sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Makes arbitrary bytes valid UTF-8 (ill-formed sequences become U+FFFD).
std::string sanitize_utf8(std::string_view bytes);

// The first max_title_units code units of a title, even if that splits a surrogate pair
// (the conversion to UTF-8 then turns the lone half into U+FFFD).
std::u16string_view cut_title(std::u16string_view title);

// The Unicode full lower-case mapping, context-free except for the final sigma rule.
// Input that is not valid UTF-8 is sanitised first.
std::string to_lower(std::string_view utf8);

}  // namespace tarnly::text

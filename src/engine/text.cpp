/*
 * Converts between UTF-8, UTF-16 and lower case, one code point at a time. All UTF-8 is read by
 * one decoder and written by one encoder, so ill-formed bytes become U+FFFD in the same way in
 * each conversion. Lower-casing decodes the whole text first, because a capital sigma depends on
 * the characters on both sides of it. The tables come from the included file and must be sorted by
 * code point, as they are searched by halving.
 */
#include "engine/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <vector>

namespace tarnly::text {
namespace {

constexpr char32_t replacement = 0xFFFD;

struct SimpleLower {
  char32_t from;
  char32_t to;
};
// `count` says how many places of `to` are in use; it must not exceed 3.
struct ExpandedLower {
  char32_t from;
  std::size_t count;
  std::array<char32_t, 3> to;
};
// Both ends belong to the range. in_ranges needs the ranges sorted and without overlap.
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "unicode_lower_table.inc"

// Does not check `c`: callers must pass a valid code point and replace surrogates beforehand.
// Example: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point at `pos` and advances it; ill-formed input (overlong forms,
// surrogates, truncated sequences, values above U+10FFFF) yields U+FFFD for the
// maximal invalid prefix, as the Unicode standard recommends.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // Bounds for the next continuation byte. Some leads narrow them for the second byte; the loop
  // widens them again afterwards.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    // After E0, a byte below A0 would be an overlong form; after ED, one above 9F would give a
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    // After F0, a byte below 90 would be an overlong form; after F4, one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Even a bad lead byte is consumed, so the callers' loops move on with each call.
    ++pos;
    return replacement;
  }
  ++pos;
  for (std::size_t i = 1; i < length; ++i) {
    if (pos >= s.size()) return replacement;
    const unsigned char next = byte(pos);
    // The offending byte is not consumed and is decoded afresh next time: E2 82 41 gives U+FFFD
    // and then "A".
    if (next < low || next > high) return replacement;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3Fu);
    ++pos;
  }
  return value;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(decode_utf8(s, pos));
  return out;
}

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  // Finds the first range starting after `c`, so only the one before it can hold `c`. With 10–20
  // and 30–40, 25 lands on 30–40, and the range before ends at 20: not contained.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const CodeRange& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(cased_table, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(case_ignorable_table, c); }

// Final_Sigma: a cased letter (then case-ignorables) before, and no cased letter
// (after case-ignorables) following.
bool is_final_sigma(const std::u32string& chars, std::size_t at) {
  bool cased_before = false;
  // Walks from at - 1 down to 0; with `at` 0 the body does not run, so the unsigned index is not
  // used after wrapping.
  for (std::size_t i = at; i-- > 0;) {
    // Tested before is_cased, so a character found in both tables is skipped.
    if (is_case_ignorable(chars[i])) continue;
    cased_before = is_cased(chars[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < chars.size(); ++i) {
    if (is_case_ignorable(chars[i])) continue;
    return !is_cased(chars[i]);
  }
  // Nothing but case-ignorables up to the end of the text: the sigma closes the word.
  return true;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        const char32_t c =
            0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        append_utf8(out, c);
        // The low half is used up too; otherwise the next round would take it for an unpaired one.
        ++i;
      } else {
        append_utf8(out, replacement);
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200
      // give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  // Just a first guess: one bad byte becomes the three bytes of U+FFFD, so the text may grow.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

// substr takes what there is, so a shorter title comes back whole. The result is a view into the
// caller's text and must not outlive it.
std::u16string_view cut_title(std::u16string_view title) { return title.substr(0, max_title_units); }

std::string to_lower(std::string_view utf8) {
  const std::u32string chars = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == 0x03A3) {  // capital sigma: final or medial form by context
      append_utf8(out, is_final_sigma(chars, i) ? 0x03C2 : 0x03C3);
      continue;
    }
    // lower_bound stops at the first entry not below `c`, which may belong to a later character,
    // hence the equality test. A match here settles the character before the one-to-one table is
    // asked.
    const auto expanded = std::lower_bound(std::begin(expanded_lower_table), std::end(expanded_lower_table), c,
                                           [](const ExpandedLower& e, char32_t v) { return e.from < v; });
    if (expanded != std::end(expanded_lower_table) && expanded->from == c) {
      for (std::size_t k = 0; k < expanded->count; ++k) append_utf8(out, expanded->to[k]);
      continue;
    }
    const auto simple = std::lower_bound(std::begin(simple_lower_table), std::end(simple_lower_table), c,
                                         [](const SimpleLower& e, char32_t v) { return e.from < v; });
    // A character in neither table is written unchanged.
    append_utf8(out, simple != std::end(simple_lower_table) && simple->from == c ? simple->to : c);
  }
  return out;
}

}  // namespace tarnly::text

/*
 * Holds the text conversions, the title cut and lower-casing to literal expected results, then,
 * where TARNLY_HAVE_ICU is defined, holds lower-casing to ICU's answers as well. Ill-formed input
 * is expected to come out as U+FFFD, not as an error. The ICU checks compare UTF-8 with UTF-8:
 * icu_lower works on UTF-16 and hands its result through utf16_to_utf8, so they lean on the
 * conversions tested first.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/text.hpp"

#ifdef TARNLY_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#endif

namespace tarnly::text {
namespace {

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"abc", "abc"},
      {u"窗口", "窗口"},
      {u"\U0001F600", "\U0001F600"},
      {std::u16string{0xD83D}, "\uFFFD"},         // lone high surrogate
      {std::u16string{0xDE00, u'a'}, "\uFFFDa"},  // lone low surrogate
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\uFFFD\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
}

TEST(Utf8ToUtf16, IllFormedBytesBecomeReplacement) {
  EXPECT_EQ(utf8_to_utf16("a窗\U0001F600"), u"a窗\U0001F600");
  // C0 can begin no sequence and AF is then a stray continuation byte, so two bytes give two
  // replacements.
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  // E7 AA is a valid start of a three-byte sequence, so the two bytes together give one
  // replacement, not two.
  EXPECT_EQ(utf8_to_utf16("\xE7\xAA"), u"\uFFFD");                  // truncated
  EXPECT_EQ(sanitize_utf8("ok\xFF"), "ok\uFFFD");
}

TEST(CutTitle, KeepsAtMost511UnitsAndMaySplitAPair) {
  const std::u16string long_title(600, u'x');
  EXPECT_EQ(cut_title(long_title).size(), 511u);

  // 510 units plus the high surrogate make 511, so the cut drops just the low one; converting the
  // half left behind gives a single U+FFFD.
  std::u16string split(510, u'x');
  split += u"\U0001F600";  // the pair straddles the cut
  EXPECT_EQ(utf16_to_utf8(cut_title(split)), std::string(510, 'x') + "\uFFFD");
}

TEST(ToLower, FullMappingWithFinalSigma) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"C:\\Program Files\\App\\App.exe", "c:\\program files\\app\\app.exe"},
      {"\u0130stanbul", "i\u0307stanbul"},  // İ maps to two characters
      // capital sigma (U+03A3) becomes final sigma (U+03C2) at a word's end, else U+03C3
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u0391\u03A3 \u0391\u03A3\u0391", "\u03B1\u03C2 \u03B1\u03C3\u03B1"},
      {"\u03A3", "\u03C3"},                            // no cased letter before: not final
      {"\u0391\u03A3.", "\u03B1\u03C2."},              // a full stop is case-ignorable
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},  // so is an apostrophe: medial
      {"ÀÉÎ ÑØ", "àéî ñø"},
      {"ＡＢＣ", "ａｂｃ"},
      {"\xFF", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

#ifdef TARNLY_HAVE_ICU
std::string icu_lower(const std::u16string& in) {
  // Lower-casing can lengthen text (U+0130 becomes two units), hence the spare room; the 4 keeps
  // the buffer non-empty for empty input.
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(),
                                      static_cast<int32_t>(in.size()), "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return utf16_to_utf8(out);
}

// The generated table must agree with ICU's root-locale full mapping for every code point.
TEST(ToLower, AgreesWithIcuForEveryCodePoint) {
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string in;
    // For U+1F600 the offset is 0xF600: its top bits 0x3D give D83D, its low ten bits 0x200 give
    // DE00.
    if (c >= 0x10000) {
      in = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    } else {
      in = {static_cast<char16_t>(c)};
    }
    const std::string utf8 = utf16_to_utf8(in);
    // The count rises only on a mismatch, and just the first ten are printed; the total is judged
    // after the loop.
    if (to_lower(utf8) != icu_lower(in) && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ToLower, AgreesWithIcuOnSigmaContexts) {
  for (const char* s :
       {"\u0391\u03A3", "\u0391\u03A3\u0391", "\u0391\u0301\u03A3", "\u0391\u03A3\u0301", "\u0391\u03A3\u0301\u0391",
        "1\u03A3", "\u0391\u03A31", "a\u03A3 b", "\u03A3\u03A3", "\u0391:\u03A3:\u0391"}) {
    EXPECT_EQ(to_lower(s), icu_lower(utf8_to_utf16(s))) << s;
  }
}
#endif

}  // namespace
}  // namespace tarnly::text

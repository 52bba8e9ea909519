#include "engine/backends/x11/x11_text.hpp"

#include <gtest/gtest.h>

namespace tarnly::engine::x11 {
namespace {

TEST(X11Text, Latin1BecomesUtf8) {
  EXPECT_EQ(latin1_to_utf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(latin1_to_utf8(""), "");
}

TEST(X11Text, CompoundText) {
  struct Case {
    std::string_view bytes;
    std::string_view utf8;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Caf\xE9", "Caf\xC3\xA9"},  // initial state: Latin-1 right half
      {"a\x1B%G\xE4\xB8\xAD\x1B%@b",
       "a\xE4\xB8\xAD"
       "b"},                                                      // UTF-8 segment
      {"\x1B%G\xE4\xB8\xAD", "\xE4\xB8\xAD"},                     // segment to the end
      {"\x1B%G\xFF\x1B%@", "\xEF\xBF\xBD"},                       // ill-formed UTF-8 inside a segment
      {"\x1B$(B\x30\x21\x1B(Bok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},  // JIS X 0208: not decodable here
      {"\x1B-B\xE9\x1B-A\xE9", "\xEF\xBF\xBD\xC3\xA9"},           // Latin-2 right half, then Latin-1
      {"x\x1B", "x"},                                             // truncated escape
  };
  for (const Case& c : cases) EXPECT_EQ(compound_text_to_utf8(c.bytes), c.utf8) << c.bytes;
}

}  // namespace
}  // namespace tarnly::engine::x11

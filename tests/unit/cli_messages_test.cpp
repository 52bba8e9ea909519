// The command line's side of a failure: the code read from the app's answer, and the
// text in the user's language chosen by that code alone.
#include <gtest/gtest.h>

#include <string>

#include "cli/channel.hpp"
#include "cli/messages.hpp"

namespace tarnly::cli {
namespace {

TEST(CliAnswers, AFailureKeepsItsCode) {
  const struct {
    const char* reply;
    const char* text;
    const char* code;
  } cases[] = {
      {R"({"ok":false,"error":"所选窗口已经关闭，请刷新列表。","code":"window_closed"})",
       "所选窗口已经关闭，请刷新列表。", "window_closed"},
      // An app from before the codes.
      {R"({"ok":false,"error":"no window manager"})", "no window manager", "failed"},
      {R"({"ok":false,"error":"x","code":7})", "x", "failed"},
  };
  for (const auto& c : cases) {
    const auto answer = read_answer(c.reply);
    ASSERT_FALSE(answer.ok()) << c.reply;
    EXPECT_EQ(answer.text(), c.text) << c.reply;
    EXPECT_EQ(answer.code(), c.code) << c.reply;
  }
}

TEST(CliRefusals, TranslatedByTheirCodeAlone) {
  const struct {
    const char* text;
    const char* code;
    const char* language;
    const char* expected;
  } cases[] = {
      {"所选窗口已经关闭，请刷新列表。", "window_closed", "de",
       "Das ausgewählte Fenster wurde geschlossen. Aktualisieren Sie die Liste."},
      {"这个程序没有设置规则。", "no_program_rule", "en", "This program has no rule."},
      // A language without its own text: English.
      {"这个程序没有设置规则。", "no_program_rule", "xx", "This program has no rule."},
      // A text that holds a known sentence but has no code of its own stays as it came.
      {"prefix 这个程序没有设置规则。", "failed", "en", "prefix 这个程序没有设置规则。"},
      {"no window manager", "windows_unavailable", "de", "no window manager"},
      {"something newer", "a_code_of_a_newer_app", "en", "something newer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translate_refusal(Failure{c.text, c.code}, c.language), c.expected) << c.code << " " << c.language;
}

}  // namespace
}  // namespace tarnly::cli

/*
 * Drives CommandSurface::dispatch with command names and JSON arguments, and checks the answer
 * together with what reached the desktop and the tray. The Commands fixture puts a fake desktop,
 * the engine's record of changes and a recording tray behind one surface, so a test can change a
 * window by one command and look at it by another or directly in the fake. Arguments are decoded
 * before the session is asked whether it can be controlled, and that comes before the window is
 * looked up; several tests rest on this order. The CountedTexts tests need no surface: they check
 * how a count picks its plural form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_surface.hpp"
#include "engine/window_id.hpp"
#include "fake_desktop.hpp"

namespace tarnly::commands {
namespace {

using nlohmann::json;
using testing::FakeDesktop;
using testing::FakeWindow;

// Keeps what the surface sends to the tray. The optionals tell "never called" from "called with
// empty texts", which the tests of older pages depend on.
class RecordingTray final : public TrayLabels {
 public:
  Result<Done> relabel(const std::string& show, const std::string& quit, const std::string& tooltip) override {
    // Recorded before the failure is returned, so the labels show that the tray was reached even
    // when it refuses.
    labels = {show, quit, tooltip};
    if (failure) return Failure{*failure};
    return Done{};
  }
  void set_click_through_texts(CountedText texts) override { click_through = std::move(texts); }
  void set_entry_texts(std::string restore_all_label, CountedText hidden_more) override {
    entries = {std::move(restore_all_label), std::move(hidden_more)};
  }
  std::vector<std::string> labels;
  // When set, the next relabel calls fail with this text.
  std::optional<std::string> failure;
  std::optional<CountedText> click_through;
  std::optional<std::pair<std::string, CountedText>> entries;
};

class Commands : public ::testing::Test {
 protected:
  // Without `args` the surface gets a JSON null, which counts as no arguments; a command that
  // needs some then refuses.
  Answer call(std::string_view command, const json& args = nullptr) { return surface.dispatch(command, args); }
  std::string id_of(engine::WindowHandle w) { return engine::format_window_id(w); }

  // `surface` is given the desktop, the state and the tray, so they are declared before it and
  // outlive it.
  FakeDesktop desktop;
  engine::WindowChanges state;
  RecordingTray tray;
  CommandSurface surface{desktop, state, &tray};
};

TEST_F(Commands, UnknownAndMiscasedNamesAreNotFound) {
  // Names are compared exactly: neither case nor a trailing space is forgiven, and the refusal
  // repeats the name as it was sent.
  for (const char* name : {"List_windows", "LIST_WINDOWS", "list_windows ", "", "plugin:window|hide"}) {
    const Answer a = call(name);
    EXPECT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.text(), "command " + std::string(name) + " not found");
  }
}

TEST_F(Commands, ListingAnswersAnArrayOfOrderedRecords) {
  // An empty desktop answers an empty array, not null or a failure.
  EXPECT_EQ(call("list_windows").value().dump(), "[]");
  desktop.set_program(100, "/usr/bin/XTerm");
  const auto w = desktop.add(FakeWindow{.title = u"终端"});
  const Answer a = call("list_windows", json::object());
  ASSERT_TRUE(a.ok());
  // Comparing the dumped text fixes the order of the fields too. The program was set as XTerm and
  // is listed in lower case; 100 is the process id that the fake gives a window by default.
  EXPECT_EQ(a.value().dump(),
            R"([{"id":")" + id_of(w) +
                R"(","title":"终端","process_id":100,"program_path":"/usr/bin/xterm","is_topmost":false}])");
}

// The window record is exactly {id, title, process_id, program_path, is_topmost}, whatever
// the window's mode; the modes come by their own command, {id: mode}.
TEST_F(Commands, TheWindowRecordKeepsItsShapeAndTheModesComeApart) {
  desktop.active = 0;
  const auto plain = desktop.add(FakeWindow{.title = u"plain"});
  const auto following = desktop.add(FakeWindow{.title = u"following"});
  ASSERT_TRUE(call("set_window_opacity", {{"id", id_of(following)}, {"opacity", 128}}).ok());
  // The window has an opacity by now, and the mode is refused all the same. The refusal must leave
  // it as it was: both windows are listed as "fixed" below.
  EXPECT_EQ(call("set_window_opacity_mode", {{"id", id_of(following)}, {"mode", "active"}}).code(), "no_opacity_mode");
  const Answer listed = call("list_windows");
  ASSERT_TRUE(listed.ok());
  for (const auto& record : listed.value()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "process_id", "program_path", "is_topmost"}));
  }
  const Answer modes = call("list_opacity_modes");
  // Parsing the text again into the sorting json type makes the comparison independent of the
  // order in which the windows come.
  ASSERT_TRUE(modes.ok());
  // One member per listed window.
  EXPECT_EQ(json::parse(modes.value().dump()), (json{{id_of(plain), "fixed"}, {id_of(following), "fixed"}}));
  desktop.set_unavailable("no window manager");
  EXPECT_EQ(call("list_opacity_modes").code(), "windows_unavailable");
}

// One record of what the desktop lets the tool do; nothing is offered while the session
// gives no control.
TEST_F(Commands, AbilitiesAreOneRecord) {
  // In the last row only `click_through` falls to false beside the reason; `on_top` and
  // `opacity_visible` still tell what the desktop has.
  const struct {
    const char* what;
    std::function<void(FakeDesktop&)> setup;
    const char* record;
  } cases[] = {
      {"as the fake desktop is", [](FakeDesktop&) {},
       R"({"unavailable_reason":"","needs_extension":false,"on_top":"above","opacity_visible":true,)"
       R"("click_through":true,"follow_pointer":false,"follow_active":false})"},
      {"no compositor, no click-through",
       [](FakeDesktop& d) {
         d.set_opacity_visible(false);
         d.set_click_through_possible(false);
       },
       R"({"unavailable_reason":"","needs_extension":false,"on_top":"above","opacity_visible":false,)"
       R"("click_through":false,"follow_pointer":false,"follow_active":false})"},
      {"no control", [](FakeDesktop& d) { d.set_unavailable("no window manager"); },
       R"({"unavailable_reason":"no window manager","needs_extension":false,"on_top":"above","opacity_visible":true,)"
       R"("click_through":false,"follow_pointer":false,"follow_active":false})"},
  };
  for (const auto& c : cases) {
    // A new desktop for each row, so that what one setup switches off does not reach the next.
    FakeDesktop fresh;
    c.setup(fresh);
    CommandSurface commands{fresh, state, &tray};
    const Answer a = commands.dispatch("abilities", nullptr);
    ASSERT_TRUE(a.ok()) << c.what;
    EXPECT_EQ(a.value().dump(), c.record) << c.what;
  }
}

// Each failure answers a stable code beside its sentence: the engine's by their names,
// the command table's own by theirs.
TEST_F(Commands, FailuresCarryTheirCodes) {
  // The window exists and is untouched, so the two restore rows fail for want of a change to undo
  // and not because the window is gone.
  const auto w = desktop.add(FakeWindow{.title = u"target"});
  // Arguments that are not an object get the same code as an argument of the wrong type, while a
  // well-typed id that cannot be read has a code of its own.
  const struct {
    const char* command;
    json args;
    const char* code;
  } cases[] = {
      {"no_such_command", nullptr, "unknown_command"},
      {"hide_window", {{"id", 5}}, "invalid_arguments"},
      {"hide_window", json::array(), "invalid_arguments"},
      {"hide_window", {{"id", "zz"}}, "invalid_window_id"},
      {"restore_window_opacity", {{"id", id_of(w)}}, "window_not_modified"},
      {"restore_hidden_window", {{"id", id_of(w)}}, "not_in_hidden_list"},
      {"active_window", nullptr, "active_window_unknown"},
      {"list_program_rules", nullptr, "rules_unavailable"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args);
    ASSERT_FALSE(a.ok()) << c.command;
    EXPECT_EQ(a.code(), c.code) << c.command << " " << a.text();
  }
}

struct DecodingCase {
  const char* command;
  json args;
  const char* argument;  // named in the refusal
};

// Joins the fixture with the parameter, so that every case starts with a desktop, state and tray
// of its own.
class ArgumentDecoding : public Commands, public ::testing::WithParamInterface<DecodingCase> {};

TEST_P(ArgumentDecoding, RefusesBeforeTheCommandRuns) {
  const auto w = desktop.add(FakeWindow{.title = u"target"});
  const Answer a = call(GetParam().command, GetParam().args);
  EXPECT_FALSE(a.ok());
  // The backticks are part of the search: a bare "id" would also be found inside other words, such
  // as "invalid".
  EXPECT_NE(a.text().find(std::string("`") + GetParam().argument + "`"), std::string::npos) << a.text();
  EXPECT_NE(a.text().find(GetParam().command), std::string::npos) << a.text();
  // A refusal must come before any effect: the window has no opacity, is not on top, and no show
  // or hide was asked of the desktop.
  EXPECT_FALSE(desktop.at(w).opacity.has_value());
  EXPECT_FALSE(desktop.at(w).topmost);
  EXPECT_TRUE(desktop.shows.empty());
}

// Opacity must be a whole JSON number from 0 to 255: -1 and 256 lie just outside, and 50.0 is
// refused for being a floating-point number although its value is whole. The id 65552 is 0x10010,
// the same value as the text "10010", but ids are accepted only as strings. Names are matched
// exactly, so "ID" and "program_path" count as missing arguments, and the refusal names the
// argument that was expected.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ArgumentDecoding,
    ::testing::Values(DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", 50.5}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", -1}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", 256}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", "50"}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", nullptr}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}, {"opacity", 50.0}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", "10010"}}, "opacity"},
                      DecodingCase{"set_window_opacity", {{"id", 65552}, {"opacity", 50}}, "id"},
                      DecodingCase{"set_window_topmost", {{"id", "10010"}, {"topmost", 1}}, "topmost"},
                      DecodingCase{"set_window_topmost", {{"id", "10010"}, {"topmost", "true"}}, "topmost"},
                      DecodingCase{"hide_window", json::object(), "id"},
                      DecodingCase{"hide_window", {{"id", nullptr}}, "id"},
                      DecodingCase{"restore_window_opacity", {{"ID", "10010"}}, "id"},
                      DecodingCase{"restore_hidden_window", {{"id", json::array()}}, "id"},
                      DecodingCase{"hide_program_windows", {{"program_path", "/bin/x"}}, "programPath"},
                      DecodingCase{"show_program_windows", {{"programPath", false}}, "programPath"},
                      DecodingCase{"set_tray_locale", {{"showLabel", "a"}, {"quitLabel", "b"}}, "tooltip"},
                      DecodingCase{
                          "set_tray_locale", {{"showLabel", 1}, {"quitLabel", "b"}, {"tooltip", "c"}}, "showLabel"}));

// list_windows needs no arguments, and null or an empty object is fine, but an array is refused
// even here.
TEST_F(Commands, ArgumentsMustBeAnObject) {
  const Answer a = call("list_windows", json::array({1, 2}));
  EXPECT_FALSE(a.ok());
  EXPECT_NE(a.text().find("list_windows"), std::string::npos);
}

TEST_F(Commands, OpacityBoundsAndResults) {
  const auto w = desktop.add(FakeWindow{.title = u"target"});
  EXPECT_TRUE(call("set_window_opacity", {{"id", id_of(w)}, {"opacity", 0}}).ok());
  // Zero is a real value, a fully transparent window, and must not be taken for "no opacity set".
  EXPECT_EQ(desktop.at(w).opacity->alpha, 0u);
  EXPECT_TRUE(call("set_window_opacity", {{"id", id_of(w)}, {"opacity", 255}}).ok());
  EXPECT_EQ(desktop.at(w).opacity->alpha, engine::opaque_alpha);  // above 100 counts as fully opaque
  const Answer restored = call("restore_window_opacity", {{"id", id_of(w)}});
  EXPECT_TRUE(restored.ok());
  // A command with nothing to report answers null, still as a success.
  EXPECT_TRUE(restored.value().is_null());
}

TEST_F(Commands, IdsInAnyAcceptedFormNameTheSameWindow) {
  const auto w = desktop.add(FakeWindow{.title = u"target"});
  const std::string id = id_of(w);
  std::string lower = id;
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Leading zeros, lower-case digits and a plus sign are all accepted on input. The hidden list
  // answers with the one canonical form, whatever form the window was hidden by.
  EXPECT_TRUE(call("set_window_topmost", {{"id", "00" + lower}, {"topmost", true}}).ok());
  EXPECT_TRUE(call("hide_window", {{"id", "+" + id}}).ok());
  const Answer hidden = call("list_hidden_windows");
  EXPECT_EQ(hidden.value()[0]["id"], id);
}

TEST_F(Commands, BadIdsAnswerTheInvalidIdSentence) {
  // The last id is 1 with sixteen zeros, in hex 2^64, the first value that no longer fits 64 bits.
  // The others are blank, a sign alone, negative, prefixed with 0x or led by a space.
  for (const char* id : {"", "+", "-", "-1", "0x10", " 10", "10000000000000000"}) {
    for (const char* command : {"hide_window", "restore_window_opacity", "restore_hidden_window"}) {
      const Answer a = call(command, {{"id", id}});
      EXPECT_FALSE(a.ok());
      EXPECT_EQ(a.text(), "窗口标识无效，请刷新窗口列表。") << command << " " << id;
    }
  }
}

// "0" is a well-formed id that belongs to no window, so it passes decoding and each command
// answers with its own sentence from the engine.
TEST_F(Commands, EngineSentencesComeBackUnchanged) {
  EXPECT_EQ(call("hide_window", {{"id", "0"}}).text(), "所选窗口已经关闭，请刷新列表。");
  EXPECT_EQ(call("restore_window_opacity", {{"id", "0"}}).text(), "这个窗口还没有通过本工具修改过。");
  EXPECT_EQ(call("restore_hidden_window", {{"id", "0"}}).text(), "这个窗口不在隐藏列表中。");
  // The program commands answer how many windows they changed. A path that matches nothing is a
  // success with 0, not a failure.
  EXPECT_EQ(call("hide_program_windows", {{"programPath", "/nothing"}}).value(), 0);
  EXPECT_EQ(call("show_program_windows", {{"programPath", ""}}).value(), 0);
}

TEST_F(Commands, TrayLocaleGoesToTheTray) {
  const Answer a = call("set_tray_locale", {{"showLabel", ""}, {"quitLabel", "Quit"}, {"tooltip", "Tarnly"}});
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(a.value().is_null());
  // A blank label is handed on as it is; it is not treated as a missing argument.
  EXPECT_EQ(tray.labels, (std::vector<std::string>{"", "Quit", "Tarnly"}));

  // From here the tray refuses, and its own text must come back as the answer of the command.
  tray.failure = "menu could not be built";
  EXPECT_EQ(call("set_tray_locale", {{"showLabel", "a"}, {"quitLabel", "b"}, {"tooltip", "c"}}).text(),
            "menu could not be built");
}

TEST_F(Commands, TrayLocaleCarriesTheClickThroughLinesFormsWithTheirLanguage) {
  const json forms = {{"one", "{count} окно"}, {"few", "{count} окна"}, {"many", "{count} окон"}, {"other", "x"}};
  ASSERT_TRUE(
      call("set_tray_locale",
           {{"showLabel", "a"}, {"quitLabel", "b"}, {"tooltip", "c"}, {"language", "ru"}, {"clickThroughForms", forms}})
          .ok());
  ASSERT_TRUE(tray.click_through.has_value());
  EXPECT_EQ(tray.click_through->language, "ru");
  // In Russian 22 takes "few", as it ends in 2 and is not among 12 to 14, so the form with "окна"
  // is used and {count} becomes 22.
  EXPECT_EQ(tray.click_through->for_count(22), "22 окна");
  EXPECT_EQ(tray.labels, (std::vector<std::string>{"a", "b", "c"}));

  // Without them (an older page) the line keeps what it had; half of them or a wrong
  // type is refused before the tray is touched.
  tray.click_through.reset();
  EXPECT_TRUE(call("set_tray_locale", {{"showLabel", "a"}, {"quitLabel", "b"}, {"tooltip", "c"}}).ok());
  EXPECT_FALSE(tray.click_through.has_value());
  // The first two rows send one half of the pair and must name the absent half. The third has a
  // number where a form's text belongs, the fourth a string in place of the whole object.
  const struct {
    json extra;
    const char* named;
  } refused[] = {
      {{{"language", "ru"}}, "clickThroughForms"},
      {{{"clickThroughForms", forms}}, "language"},
      {{{"language", "ru"}, {"clickThroughForms", {{"one", 1}}}}, "clickThroughForms"},
      {{{"language", "ru"}, {"clickThroughForms", "{count}"}}, "clickThroughForms"},
  };
  for (const auto& c : refused) {
    // The label "new" would show in the tray if a refused call got that far; the last check finds
    // "a" from the earlier call.
    json args = {{"showLabel", "new"}, {"quitLabel", "b"}, {"tooltip", "c"}};
    args.update(c.extra);
    const Answer a = call("set_tray_locale", args);
    ASSERT_FALSE(a.ok()) << c.extra.dump();
    EXPECT_NE(a.text().find(std::string("`") + c.named + "`"), std::string::npos) << a.text();
  }
  EXPECT_FALSE(tray.click_through.has_value());
  EXPECT_EQ(tray.labels[0], "a");
}

TEST_F(Commands, TrayLocaleCarriesThePutBackLineAndTheHiddenWindowsMoreLine) {
  // Already complete with the click-through texts, so what is refused further down can only be the
  // restore-all label or the hidden-more forms.
  const json base = {{"showLabel", "a"},
                     {"quitLabel", "b"},
                     {"tooltip", "c"},
                     {"language", "ru"},
                     {"clickThroughForms", {{"other", "x"}}}};
  json args = base;
  args.update({{"restoreAllLabel", "Вернуть всё"},
               {"hiddenMoreForms", {{"one", "ещё {count} окно"}, {"few", "ещё {count} окна"}, {"other", "y"}}}});
  ASSERT_TRUE(call("set_tray_locale", args).ok());
  ASSERT_TRUE(tray.entries.has_value());
  EXPECT_EQ(tray.entries->first, "Вернуть всё");
  // 3 falls under "few" in Russian, which picks the second form.
  EXPECT_EQ(tray.entries->second.for_count(3), "ещё 3 окна");

  // An older page sends neither: the tray keeps its own. Half of them, or a wrong type,
  // is refused before the tray is touched.
  tray.entries.reset();
  ASSERT_TRUE(call("set_tray_locale", base).ok());
  EXPECT_FALSE(tray.entries.has_value());
  const struct {
    json extra;
    const char* named;
  } refused[] = {
      {{{"restoreAllLabel", "x"}}, "hiddenMoreForms"},
      {{{"hiddenMoreForms", {{"other", "y"}}}}, "restoreAllLabel"},
      {{{"restoreAllLabel", 1}, {"hiddenMoreForms", {{"other", "y"}}}}, "restoreAllLabel"},
      {{{"restoreAllLabel", "x"}, {"hiddenMoreForms", "{count}"}}, "hiddenMoreForms"},
  };
  for (const auto& c : refused) {
    json refused_args = base;
    refused_args.update(c.extra);
    // Set after the row is merged in, so that every refused call carries a label that would betray
    // itself in the tray.
    refused_args["showLabel"] = "new";
    const Answer a = call("set_tray_locale", refused_args);
    ASSERT_FALSE(a.ok()) << c.extra.dump();
    EXPECT_NE(a.text().find(std::string("`") + c.named + "`"), std::string::npos) << a.text();
  }
  EXPECT_FALSE(tray.entries.has_value());
  EXPECT_EQ(tray.labels[0], "a");
}

// The plural categories the host picks for the tray's count, as the page's catalogue
// (Intl.PluralRules) picks them.
TEST(CountedTexts, PluralCategoriesOfEveryLanguage) {
  // The counts sit at the edges of the rules. Russian has "one" for 1, 21 and 101 but "many" for
  // 11 and 111; Arabic returns to "few" at 103, after "other" at 100 and 101. French and Brazilian
  // Portuguese take "one" for 0 as well, and with Spanish and Italian they have "many" for a
  // million.
  const std::vector<std::uint64_t> counts = {0, 1, 2, 3, 5, 11, 12, 21, 22, 25, 100, 101, 103, 111, 1000000};
  // Every row needs one category for each count, in the same order: the loop below runs over
  // `counts` and uses the same index here. A new count therefore means a new entry in all rows.
  const struct {
    const char* language;
    std::vector<const char*> categories;  // for each of `counts`
  } cases[] = {
      {"zh-CN",
       {"other", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "other"}},
      {"ja", std::vector<const char*>(15, "other")},
      {"ko", std::vector<const char*>(15, "other")},
      {"en",
       {"other", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "other"}},
      {"de",
       {"other", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "other"}},
      {"tr",
       {"other", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "other"}},
      {"es",
       {"other", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "many"}},
      {"it",
       {"other", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "other", "many"}},
      {"fr",
       {"one", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "many"}},
      {"pt-BR",
       {"one", "one", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other", "other",
        "other", "many"}},
      {"ru",
       {"many", "one", "few", "few", "many", "many", "many", "one", "few", "many", "many", "one", "few", "many",
        "many"}},
      {"ar",
       {"zero", "one", "two", "few", "few", "many", "many", "many", "many", "many", "other", "other", "few", "many",
        "other"}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(plural_category(c.language, counts[i]), c.categories[i]) << c.language << " " << counts[i];
    }
  }
}

TEST(CountedTexts, TheFormForTheCountWithTheNumberInIt) {
  // The Arabic text has no "one" and no "many", and its forms for "zero" and "two" carry no
  // placeholder, so those come out without a number.
  const CountedText arabic{
      "ar", {{"zero", "لا نوافذ"}, {"two", "نافذتان"}, {"few", "{count} نوافذ"}, {"other", "{count} نافذة"}}};
  // Two placeholders in one form show that all of them are filled: 7 gives "7 windows, 7 in all".
  const CountedText english{"en", {{"one", "{count} window"}, {"other", "{count} windows, {count} in all"}}};
  // With no forms at all, not even "other", the result is an empty string and not an error.
  const CountedText empty{"en", {}};
  const struct {
    const CountedText& text;
    std::uint64_t count;
    const char* expected;
  } cases[] = {
      {english, 1, "1 window"}, {english, 7, "7 windows, 7 in all"},          {arabic, 2, "نافذتان"},
      {arabic, 4, "4 نوافذ"},   {arabic, 1, "1 نافذة"} /* no "one": other */, {arabic, 0, "لا نوافذ"},
      {empty, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.for_count(c.count), c.expected) << c.count;
}

TEST_F(Commands, TrayLocaleWithoutATray) {
  // The arguments are complete, so the refusal can only come from the null tray.
  CommandSurface no_tray{desktop, state, nullptr};
  EXPECT_EQ(no_tray.dispatch("set_tray_locale", {{"showLabel", "a"}, {"quitLabel", "b"}, {"tooltip", "c"}}).text(),
            "系统托盘不可用");
}

TEST_F(Commands, UnavailableSessionRefusesWindowCommandsPlainly) {
  desktop.set_unavailable("no window manager");
  for (const char* command : {"list_windows", "list_hidden_windows"})
    EXPECT_EQ(call(command).text(), "no window manager");
  // No window was added, yet the answer is the session's reason and not "closed": the session is
  // checked before the window is looked up.
  EXPECT_EQ(call("hide_window", {{"id", "10"}}).text(), "no window manager");
  // decoding still comes first, and the tray is not a window command
  EXPECT_NE(call("hide_window").text(), "no window manager");
  EXPECT_TRUE(call("set_tray_locale", {{"showLabel", "a"}, {"quitLabel", "b"}, {"tooltip", "c"}}).ok());
}

// The command line's --active: the focused window's record, or why there is none.
TEST_F(Commands, ActiveWindowAsTheWindowSystemTellsIt) {
  const auto w = desktop.add(FakeWindow{.title = u"focused"});
  const auto gone = desktop.add(FakeWindow{.title = u"gone"});
  // The handle is kept after closing, to stand for a window system that still names a window which
  // has just gone.
  desktop.close(gone);
  const struct {
    const char* what;
    // Three states: nullopt when the system does not tell, 0 when it tells that no window is
    // active, otherwise the window's handle.
    std::optional<engine::WindowHandle> active;
    std::string id_or_sentence;
    bool ok;
  } cases[] = {
      {"not told", std::nullopt, "this window system does not tell which window is active", false},
      {"no window", engine::WindowHandle{0}, "no window is active", false},
      {"a window", w, engine::format_window_id(w), true},
      {"a window that closed", gone, "所选窗口已经关闭，请刷新列表。", false},
  };
  for (const auto& c : cases) {
    desktop.active = c.active;
    const Answer a = call("active_window");
    ASSERT_EQ(a.ok(), c.ok) << c.what;
    EXPECT_EQ(a.ok() ? a.value()["id"].get<std::string>() : a.text(), c.id_or_sentence) << c.what;
  }
  // `active` still holds the closed window from the last row; the session's reason takes
  // precedence over its sentence.
  desktop.set_unavailable("no window manager");
  EXPECT_EQ(call("active_window").text(), "no window manager");
}

TEST_F(Commands, RestoreAllUndoesEveryChangeAndKeepsTakingCommands) {
  const auto w = desktop.add(FakeWindow{.title = u"target"});
  // All three changes go through the surface, so that `state` knows of them; restore_all works
  // from that record.
  ASSERT_TRUE(call("set_window_opacity", {{"id", id_of(w)}, {"opacity", 50}}).ok());
  ASSERT_TRUE(call("set_window_topmost", {{"id", id_of(w)}, {"topmost", true}}).ok());
  ASSERT_TRUE(call("hide_window", {{"id", id_of(w)}}).ok());
  const Answer a = call("restore_all");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.value().is_null());
  // Looks at the fake window itself as well as at the hidden list, since an emptied record alone
  // would not prove that the window was put back.
  EXPECT_FALSE(desktop.at(w).opacity.has_value());
  EXPECT_FALSE(desktop.at(w).topmost);
  EXPECT_TRUE(desktop.at(w).visible);
  EXPECT_TRUE(call("list_hidden_windows").value().empty());
  // The same change is accepted again, so restoring leaves the surface usable and is not a
  // shut-down.
  EXPECT_TRUE(call("set_window_opacity", {{"id", id_of(w)}, {"opacity", 50}}).ok());
}

}  // namespace
}  // namespace tarnly::commands

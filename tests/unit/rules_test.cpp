// Rules per program and hidden programs on the in-memory desktop, and the rules file:
// what it keeps, what it drops, and that reading never rewrites it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_surface.hpp"
#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "fake_desktop.hpp"

namespace tarnly::engine {
namespace {

using nlohmann::json;
using testing::FakeDesktop;
using testing::FakeWindow;

// Process ids that the fixture ties to a program path. A window with an id that was not
// registered, such as 999 further down, belongs to no known program.
constexpr std::uint32_t player_pid = 200;
constexpr std::uint32_t editor_pid = 300;
// The lower-case form in which the book keeps this path. The fixture registers the same program in
// mixed case, so a rule for it matches only if letter case is folded.
const std::string player = "/opt/player/player";

// Binary mode keeps line ends as they are, so two reads can be compared byte for byte. A file that
// cannot be opened gives an empty string rather than an error.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, because a TempFolder starts out as a path only. The stream is a
// temporary, so it is flushed and closed at the end of the statement and a load right after it
// sees the full text.
void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A folder of its own per test, removed afterwards.
class TempFolder {
 public:
  // Picks a path and clears it but does not create the folder; write_file or the store does that
  // when something is first written. The object's address in the name keeps folders apart when one
  // test builds several.
  TempFolder() {
    // Null while no test is running, so a TempFolder must be built inside a test body or a
    // fixture, not as a global.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("tarnly-rules-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(path_);
  }
  // Two copies would name the same folder, and the first one destroyed would delete it under the
  // other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // The overload with an error code does not throw on a file system error. An exception leaving
    // a destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fixture with one in-memory desktop, the record of changes, a rule book, its file store and the
// command surface, all wired together. Tests either call the engine functions directly or go
// through call(), and both act on the same desktop and state.
class Rules : public ::testing::Test {
 protected:
  Rules() {
    desktop.set_program(player_pid, "/OPT/Player/Player");
    desktop.set_program(editor_pid, "/usr/bin/editor");
  }
  // Only adds the window to the desktop. No rule or hide reaches it until the test calls
  // window_appeared, or something that walks the open windows, so a test decides when the event
  // happens.
  WindowHandle open(std::u16string title, std::uint32_t pid = player_pid) {
    return desktop.add(FakeWindow{.title = std::move(title), .process_id = pid});
  }
  // A window without an opacity of its own reads as 255, fully opaque. That cannot be told from
  // one set to 100 percent, so tests that need the difference look at has_value() instead.
  std::uint8_t alpha(WindowHandle window) {
    const auto& opacity = desktop.at(window).opacity;
    return opacity ? narrow_alpha(opacity->alpha) : 255;
  }
  bool topmost(WindowHandle window) { return desktop.at(window).topmost; }
  commands::Answer call(std::string_view command, json args) { return surface.dispatch(command, args); }

  // The order of these members matters: the store refers to the book, the folder and the log, and
  // the surface refers to the desktop, the state and the store. Each must be declared after what
  // it uses, and is then destroyed before it.
  FakeDesktop desktop;
  WindowChanges state;
  TempFolder folder;
  RuleBook book;
  std::vector<std::string> log;
  // The folder in between does not exist yet, so the first save has to create it.
  RulesStore store{book, folder.path() / "com.plover.tarnly" / "rules.json",
                   [this](const std::string& line) { log.push_back(line); }};
  commands::CommandSurface surface{desktop, state, nullptr, &store};
};

// ---- engine ----

TEST_F(Rules, NewWindowOfTheProgramGetsItsRuleThroughTheRecordedPaths) {
  // Fills the book directly, so this test touches no rules file.
  book.replace_all({ProgramRule{.program_path = player, .opacity = 60, .topmost = true}});
  const WindowHandle late = open(u"Player");
  const WindowHandle other = open(u"Editor", editor_pid);

  window_appeared(desktop, state, book, late);
  window_appeared(desktop, state, book, other);

  EXPECT_EQ(alpha(late), percent_to_alpha(60));
  EXPECT_TRUE(topmost(late));
  // The editor window must have no opacity at all, not merely an opaque one, which alpha() would
  // not tell apart.
  EXPECT_FALSE(desktop.at(other).opacity.has_value());
  EXPECT_FALSE(topmost(other));
  // An ordinary change: Restore takes it back, and so does the undo at exit.
  EXPECT_TRUE(restore_window_opacity(desktop, state, late).ok());
  EXPECT_FALSE(desktop.at(late).opacity.has_value());
  // Undoing the opacity left the topmost change on record, so there is still something for this
  // call to take back.
  restore_all(desktop, state);
  EXPECT_FALSE(topmost(late));
}

TEST_F(Rules, WindowsThatAreGoneOwnOrOfNoProgramAreLeftAlone) {
  // A rule with an empty path is the trap here: a window whose program cannot be determined must
  // not match it by having an empty path too.
  book.replace_all({ProgramRule{.program_path = "", .opacity = 50}});
  const WindowHandle own = desktop.add(FakeWindow{.title = u"own", .process_id = desktop.own_process_id});
  const WindowHandle unknown = desktop.add(FakeWindow{.title = u"unknown", .process_id = 999});
  const WindowHandle gone = open(u"gone");
  // The handle is still passed on below, as when a window closes between its event and the
  // handling of it.
  desktop.close(gone);
  for (const WindowHandle window : {own, unknown, gone}) window_appeared(desktop, state, book, window);
  EXPECT_FALSE(desktop.at(own).opacity.has_value());
  EXPECT_FALSE(desktop.at(unknown).opacity.has_value());
  EXPECT_TRUE(desktop.shows.empty());
}

// The windows are open before the book has any rule and window_appeared is not called, so
// apply_rules_to_open_windows has to find them itself.
TEST_F(Rules, RulesAtStartReachTheOpenWindowsOfTheirProgramOnly) {
  const WindowHandle first = open(u"Player one");
  const WindowHandle second = open(u"Player two");
  const WindowHandle editor = open(u"Editor", editor_pid);
  book.replace_all({ProgramRule{.program_path = player, .opacity = 40}});
  apply_rules_to_open_windows(desktop, state, book);
  EXPECT_EQ(alpha(first), percent_to_alpha(40));
  EXPECT_EQ(alpha(second), percent_to_alpha(40));
  EXPECT_FALSE(desktop.at(editor).opacity.has_value());
}

TEST_F(Rules, ALateWindowOfAHiddenProgramIsHiddenAndShownWithTheOthers) {
  const WindowHandle early = open(u"Player");
  // Hiding by program does two things: it hides the windows open now, one here, and it marks the
  // program in the state so that later windows follow. The odd letter case shows that the mark is
  // found whatever the spelling.
  ASSERT_EQ(hide_program_windows(desktop, state, "/opt/PLAYER/player").value(), 1U);
  const WindowHandle late = open(u"");  // untitled: hidden all the same
  window_appeared(desktop, state, book, late);
  EXPECT_FALSE(desktop.at(late).visible);
  const auto hidden = list_hidden_windows(desktop, state);
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(hidden.value().size(), 2U);

  // Window-scope show of one window does not end the program's hide.
  ASSERT_TRUE(restore_hidden_window(desktop, state, early).ok());
  // With the early window visible again, this one is hidden only if the mark belongs to the
  // program and not to its single windows.
  const WindowHandle later = open(u"Player later");
  window_appeared(desktop, state, book, later);
  EXPECT_FALSE(desktop.at(later).visible);

  // The count covers windows still hidden: three were hidden in all, the early one was shown on
  // its own, which leaves late and later. The call also removes the program's mark.
  EXPECT_EQ(show_program_windows(desktop, state, player).value(), 2U);
  EXPECT_TRUE(desktop.at(late).visible);
  EXPECT_TRUE(desktop.at(later).visible);
  // Shown: the next new window stays visible.
  const WindowHandle after = open(u"Player after");
  window_appeared(desktop, state, book, after);
  EXPECT_TRUE(desktop.at(after).visible);
}

// The counterpart of the test above: hide_window concerns one window and leaves no mark on its
// program.
TEST_F(Rules, HidingOneWindowDoesNotHideTheProgramsLaterWindows) {
  const WindowHandle one = open(u"Player");
  ASSERT_TRUE(hide_window(desktop, state, one).ok());
  const WindowHandle late = open(u"Player two");
  window_appeared(desktop, state, book, late);
  EXPECT_TRUE(desktop.at(late).visible);
}

TEST_F(Rules, QuittingShowsLateWindowsAndForgetsTheHiddenProgram) {
  open(u"Player");
  ASSERT_TRUE(hide_program_windows(desktop, state, player).ok());
  const WindowHandle late = open(u"Player late");
  window_appeared(desktop, state, book, late);
  // Makes sure the window really was hidden; otherwise the check after restore_all would pass
  // without proving anything.
  ASSERT_FALSE(desktop.at(late).visible);
  restore_all(desktop, state);
  EXPECT_TRUE(desktop.at(late).visible);
  const WindowHandle after = open(u"Player after");
  // The undo must drop the program's mark as well as show its windows, or this new window would
  // vanish.
  window_appeared(desktop, state, book, after);
  EXPECT_TRUE(desktop.at(after).visible);
}

TEST_F(Rules, TheListingLeavesOutDesktopFurniture) {
  open(u"Player");
  // It has a title and a known program, so the application flag is the one thing that can keep it
  // out of the listing.
  desktop.add(FakeWindow{.title = u"panel", .process_id = editor_pid, .application = false});
  const auto windows = enumerate_windows(desktop);
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(windows[0].title, "Player");
}

// ---- commands ----

TEST_F(Rules, SetListAndRemoveThroughTheCommands) {
  // Opened before the rule exists and without window_appeared, so its opacity can only come from
  // the set command itself.
  const WindowHandle open_window = open(u"Player");
  EXPECT_TRUE(
      call("set_program_rule", {{"programPath", "/OPT/Player/Player"}, {"opacity", 80}, {"topmost", nullptr}}).ok());
  EXPECT_TRUE(
      call("set_program_rule", {{"programPath", "/usr/bin/Editor"}, {"opacity", nullptr}, {"topmost", true}}).ok());
  // The program's open window gets the rule at once.
  EXPECT_EQ(alpha(open_window), percent_to_alpha(80));

  const auto listed = call("list_program_rules", json::object());
  ASSERT_TRUE(listed.ok());
  // Comparing the text pins the order of the members, the lower-cased paths and the explicit null
  // for what a rule leaves alone. The calls gave neither clickThrough nor opacityMode, and they
  // come back as null and "fixed".
  EXPECT_EQ(
      listed.value().dump(),
      R"([{"programPath":"/opt/player/player","opacity":80,"topmost":null,"clickThrough":null,"opacityMode":"fixed"},)"
      R"({"programPath":"/usr/bin/editor","opacity":null,"topmost":true,"clickThrough":null,"opacityMode":"fixed"}])");

  // Replaces, never merges.
  EXPECT_TRUE(call("set_program_rule", {{"programPath", player}, {"opacity", nullptr}, {"topmost", true}}).ok());
  // The opacity of 80 set earlier is gone. A null in the new call means "not set by this rule",
  // not "keep what was there".
  EXPECT_EQ(book.find(player), (ProgramRule{.program_path = player, .topmost = true}));

  EXPECT_TRUE(call("remove_program_rule", {{"programPath", "/OPT/PLAYER/player"}}).ok());
  // The first removal found the rule in spite of its spelling, so this second one has nothing left
  // to remove and must report that instead of quietly succeeding.
  const auto again = call("remove_program_rule", {{"programPath", player}});
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.text(), error_text(EngineError::no_program_rule));
  // Every change reached the file.
  EXPECT_EQ(parse_rules(read_file(store.file())).rules, book.list());
}

TEST_F(Rules, BadRuleArgumentsAreRefusedNamingTheArgument) {
  struct Case {
    const char* what;
    json args;
    // The part of the message that names the argument. A refusal for some other reason would fail
    // the check.
    const char* named;
  };
  // Percentages run from 20 to 100, so 19 and 101 lie just outside. Values are not converted: "60"
  // is no number and 1 is no boolean. Leaving opacity out is refused although null is accepted,
  // which is stricter than the rules file, where a missing member counts as null.
  const std::vector<Case> cases{
      {"opacity below 20", {{"programPath", player}, {"opacity", 19}, {"topmost", nullptr}}, "`opacity`"},
      {"opacity above 100", {{"programPath", player}, {"opacity", 101}, {"topmost", nullptr}}, "`opacity`"},
      {"opacity a fraction", {{"programPath", player}, {"opacity", 50.5}, {"topmost", nullptr}}, "`opacity`"},
      {"opacity a string", {{"programPath", player}, {"opacity", "60"}, {"topmost", nullptr}}, "`opacity`"},
      {"opacity missing", {{"programPath", player}, {"topmost", true}}, "`opacity`"},
      {"topmost a number", {{"programPath", player}, {"opacity", 60}, {"topmost", 1}}, "`topmost`"},
      {"path empty", {{"programPath", ""}, {"opacity", 60}, {"topmost", nullptr}}, "`programPath`"},
      {"path missing", {{"opacity", 60}, {"topmost", nullptr}}, "`programPath`"},
      {"all null",
       {{"programPath", player}, {"opacity", nullptr}, {"topmost", nullptr}, {"clickThrough", nullptr}},
       "`opacity`, `topmost` and `clickThrough`"},
      {"clickThrough a string",
       {{"programPath", player}, {"opacity", nullptr}, {"topmost", nullptr}, {"clickThrough", "on"}},
       "`clickThrough`"},
      {"opacityMode unknown",
       {{"programPath", player}, {"opacity", 60}, {"topmost", nullptr}, {"opacityMode", "hover"}},
       "`opacityMode`"},
      {"opacityMode a boolean",
       {{"programPath", player}, {"opacity", 60}, {"topmost", nullptr}, {"opacityMode", true}},
       "`opacityMode`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = call("set_program_rule", c.args);
    EXPECT_FALSE(answer.ok());
    EXPECT_NE(answer.text().find(c.named), std::string::npos) << answer.text();
    EXPECT_NE(answer.text().find("set_program_rule"), std::string::npos) << answer.text();
  }
  // Arguments are checked before anything is stored, so neither the book nor the disk shows a
  // trace of the refused calls.
  EXPECT_TRUE(book.list().empty());
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

TEST_F(Rules, TheEdgesOfTheOpacityRangeAreKeptAsGiven) {
  EXPECT_TRUE(call("set_program_rule", {{"programPath", "/a"}, {"opacity", 20}, {"topmost", nullptr}}).ok());
  EXPECT_TRUE(call("set_program_rule", {{"programPath", "/b"}, {"opacity", 100}, {"topmost", false}}).ok());
  EXPECT_EQ(book.find("/a")->opacity, 20U);
  EXPECT_EQ(book.find("/b")->opacity, 100U);
  // False is a setting in its own right and must not be turned into "not set".
  EXPECT_EQ(book.find("/b")->topmost, false);
}

TEST_F(Rules, WithoutARulesStoreTheCommandsSaySo) {
  // Built without the last argument, the rules store. The rule commands must then answer with an
  // error text rather than reach for a store that is not there.
  commands::CommandSurface bare{desktop, state, nullptr};
  const auto answer = bare.dispatch("list_program_rules", json::object());
  EXPECT_FALSE(answer.ok());
  EXPECT_FALSE(answer.text().empty());
}

TEST_F(Rules, AFailedWriteChangesNothing) {
  // A file where the folder should be: the folder cannot be made.
  write_file(folder.path() / "blocked", "");
  RuleBook other;
  // Its parent, "blocked", is a regular file, so creating the folder for rules.json fails and
  // put() has to report it.
  RulesStore blocked{other, folder.path() / "blocked" / "rules.json", [](const std::string&) {}};
  const auto stored = blocked.put(ProgramRule{.program_path = player, .opacity = 50});
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.text().find("could not be saved"), std::string::npos);
  // A rule that could not be saved must not stay in memory either, or the book and the file would
  // disagree until the next start.
  EXPECT_TRUE(other.list().empty());
}

// ---- the rules file ----

TEST(RulesFile, ValidationDropsBadEntriesAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<ProgramRule> kept;
    // Number of reported problems. A text that is no rules list at all counts as one, whatever it
    // holds.
    std::size_t dropped;
  };
  const ProgramRule a{.program_path = "/a", .opacity = 50};
  // An empty list is valid and drops nothing, while an empty text drops one. Paths are folded, so
  // "/A" is kept as "/a" and a second entry for "/A" is a duplicate: the first wins with opacity
  // 50, and the topmost of the second is not merged in. A mode of "pointer" is enough to make a
  // rule, but "fixed" is the default and sets nothing by itself.
  const std::vector<Case> cases{
      {"empty file", "", {}, 1},
      {"not JSON", "{\"rules\": [", {}, 1},
      {"a list, not an object", "[]", {}, 1},
      {"rules not a list", R"({"rules": {}})", {}, 1},
      {"no rules member", R"({})", {}, 1},
      {"empty list", R"({"rules": []})", {}, 0},
      {"good entry", R"({"rules": [{"programPath": "/A", "opacity": 50, "topmost": null}]})", {a}, 0},
      {"missing members are null", R"({"rules": [{"programPath": "/a", "opacity": 50}]})", {a}, 0},
      {"entry not an object", R"({"rules": [7, {"programPath": "/a", "opacity": 50}]})", {a}, 1},
      {"path wrong type", R"({"rules": [{"programPath": 5, "opacity": 50}]})", {}, 1},
      {"path empty", R"({"rules": [{"programPath": "", "opacity": 50}]})", {}, 1},
      {"opacity too low", R"({"rules": [{"programPath": "/a", "opacity": 19}]})", {}, 1},
      {"opacity too high", R"({"rules": [{"programPath": "/a", "opacity": 101}]})", {}, 1},
      {"opacity a fraction", R"({"rules": [{"programPath": "/a", "opacity": 50.5}]})", {}, 1},
      {"opacity a string", R"({"rules": [{"programPath": "/a", "opacity": "50"}]})", {}, 1},
      {"topmost a string", R"({"rules": [{"programPath": "/a", "topmost": "yes"}]})", {}, 1},
      {"sets nothing", R"({"rules": [{"programPath": "/a", "opacity": null, "topmost": null}]})", {}, 1},
      {"click-through alone",
       R"({"rules": [{"programPath": "/a", "clickThrough": true}]})",
       {ProgramRule{.program_path = "/a", .click_through = true}},
       0},
      {"clickThrough a number", R"({"rules": [{"programPath": "/a", "clickThrough": 1}]})", {}, 1},
      {"a mode alone",
       R"({"rules": [{"programPath": "/a", "opacityMode": "pointer"}]})",
       {ProgramRule{.program_path = "/a", .opacity_mode = OpacityMode::pointer}},
       0},
      {"no mode: fixed", R"({"rules": [{"programPath": "/a", "opacity": 50, "opacityMode": null}]})", {a}, 0},
      {"an unknown mode", R"({"rules": [{"programPath": "/a", "opacity": 50, "opacityMode": "hover"}]})", {}, 1},
      {"fixed alone sets nothing", R"({"rules": [{"programPath": "/a", "opacityMode": "fixed"}]})", {}, 1},
      {"nested far too deep", std::string(5000, '[') + std::string(5000, ']'), {}, 1},
      {"same program twice",
       R"({"rules": [{"programPath": "/a", "opacity": 50}, {"programPath": "/A", "topmost": true}]})",
       {a},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedRules parsed = parse_rules(c.text);
    EXPECT_EQ(parsed.rules, c.kept);
    EXPECT_EQ(parsed.dropped.size(), c.dropped);
  }
}

TEST(RulesFile, WrittenRulesReadBackTheSame) {
  // Chosen for what a round trip could lose: both ends of the opacity range, backslashes and a
  // non-ASCII letter in a path, topmost false as against not set, and a mode other than the
  // default.
  const std::vector<ProgramRule> rules{{.program_path = "/a", .opacity = 20},
                                       {.program_path = "c:\\apps\\ü.exe", .opacity = 100, .topmost = true},
                                       {.program_path = "/b", .topmost = false},
                                       {.program_path = "/c", .opacity = 40, .opacity_mode = OpacityMode::active}};
  EXPECT_EQ(parse_rules(serialize_rules(rules)).rules, rules);
}

TEST(RulesFile, ReadingNeverRewritesTheFileAndTheNextChangeDoes) {
  const TempFolder folder;
  const auto file = folder.path() / "rules.json";
  // The first entry is out of range and gets dropped, the second is good. A store that saved after
  // loading would lose the user's first entry, typing mistake and all.
  const std::string original =
      R"({"rules": [{"programPath": "/a", "opacity": 500}, {"programPath": "/b", "topmost": true}]})";
  write_file(file, original);
  RuleBook book;
  std::vector<std::string> log;
  // The callback holds the log by reference, so the log has to be declared before the store.
  RulesStore store{book, file, [&](const std::string& line) { log.push_back(line); }};
  store.load();
  EXPECT_EQ(book.list(), (std::vector<ProgramRule>{{.program_path = "/b", .topmost = true}}));
  ASSERT_EQ(log.size(), 1U);
  // Messages count entries from one, so the entry at index 0 is called "rule 1".
  EXPECT_NE(log[0].find("rule 1"), std::string::npos) << log[0];
  EXPECT_EQ(read_file(file), original);

  // Saving writes the book as a whole: "/b" from the file plus the new "/c". The dropped entry for
  // "/a" is gone from the file from here on.
  ASSERT_TRUE(store.put({.program_path = "/c", .opacity = 70}).ok());
  EXPECT_EQ(parse_rules(read_file(file)).rules, book.list());
  EXPECT_EQ(book.list().size(), 2U);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
            1);
}

// A file that is no rules file at all: the app starts with no rules, and the file is
// kept aside whole (the next change would otherwise write over it), with a line for
// the Rules view.
struct FileShape {
  const char* name;
  // Puts the shape at the given path, whose folder may not exist yet. Making nothing stands for a
  // missing file.
  std::function<void(const std::filesystem::path& file)> make;
  std::vector<ProgramRule> rules;
  // True when the content as a whole cannot be used. Single bad entries do not count: such a file
  // stays where it is.
  bool kept_aside;
};

TEST(RulesFile, WhatCannotBeReadIsKeptAsideAndNoRulesAreUsed) {
  const ProgramRule a{.program_path = "/a", .opacity = 50};
  const std::string good = R"({"rules": [{"programPath": "/a", "opacity": 50}]})";
  // About 200 KB of brackets, as a hostile or broken file may hold.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The oversized case is valid JSON followed by 5 << 20 = 5,242,880 spaces, so only its size can
  // be the reason to refuse it. The lambdas that capture refer to the strings above, which must
  // outlive the loop.
  std::vector<FileShape> shapes{
      {"a good file", [&](const auto& f) { write_file(f, good); }, {a}, false},
      {"no file", [](const auto&) {}, {}, false},
      {"an empty file", [](const auto& f) { write_file(f, "\n"); }, {}, false},
      {"only bad entries", [](const auto& f) { write_file(f, R"({"rules": [7]})"); }, {}, false},
      {"nested 100000 deep", [&](const auto& f) { write_file(f, deep); }, {}, true},
      // Its message would quote the value, a dump as deep as the value.
      {"an opacity nested 100000 deep",
       [&](const auto& f) { write_file(f, R"({"rules": [{"programPath": "/a", "opacity": )" + deep + "}]}"); },
       {},
       true},
      {"rules nested in rules",
       [](const auto& f) { write_file(f, R"({"rules": [{"programPath": "/a", "opacity": [[[[[[[[[1]]]]]]]]]}]})"); },
       {},
       true},
      {"not JSON", [](const auto& f) { write_file(f, "{\"rules\": ["); }, {}, true},
      {"a list", [](const auto& f) { write_file(f, "[]"); }, {}, true},
      {"larger than any rules file",
       [](const auto& f) { write_file(f, "{\"rules\": []}" + std::string(5 << 20, ' ')); },
       {},
       true},
      {"a folder", [](const auto& f) { std::filesystem::create_directories(f / "inside"); }, {}, true},
  };
#ifndef _WIN32
  // Opening a FIFO for reading blocks until someone writes to it. The store must look at the kind
  // of file before opening it, or load() would hang here.
  shapes.push_back({"a FIFO",
                    [](const auto& f) {
                      // mkfifo does not create missing parent folders.
                      std::filesystem::create_directories(f.parent_path());
                      // A failed ASSERT returns from this lambda only; the loop below would carry
                      // on with the shape.
                      ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
                    },
                    {},
                    true});
#endif
  for (const FileShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const TempFolder folder;
    const auto file = folder.path() / "rules.json";
    shape.make(file);
    // Only a regular file has bytes to compare. Reading the FIFO here would block the test itself,
    // and a folder has no content to read.
    const bool was_file = std::filesystem::is_regular_file(file);
    const std::string before = was_file ? read_file(file) : "";
    RuleBook book;
    // A leftover rule shows whether load() replaces the book. If it merely returned early on a bad
    // file, "/old" would still be there.
    book.replace_all({{.program_path = "/old", .topmost = true}});
    std::vector<std::string> log;
    RulesStore store{book, file, [&](const std::string& line) { log.push_back(line); }};
    store.load();
    EXPECT_EQ(book.list(), shape.rules);
    const auto aside = store.kept_aside();
    ASSERT_EQ(aside.has_value(), shape.kept_aside);
    // Shapes that stay in place are done. What follows concerns the file that was moved.
    if (!aside) continue;
    auto expected = file;
    // Appends to the file name itself, giving rules.json.unreadable, where /= would have made it a
    // child of rules.json.
    expected += ".unreadable";
    EXPECT_EQ(aside->file, expected);
    EXPECT_FALSE(aside->reason.empty());
    // Moved, not copied: the old name has to be free for the next save.
    EXPECT_FALSE(std::filesystem::exists(file));
    if (was_file) {
      EXPECT_EQ(read_file(aside->file), before);
    }
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(expected.string()), std::string::npos) << log.back();
    // A new rule makes a new file; the one kept aside stays as it was.
    ASSERT_TRUE(store.put(a).ok());
    EXPECT_EQ(parse_rules(read_file(file)).rules, std::vector<ProgramRule>{a});
    if (was_file) {
      EXPECT_EQ(read_file(aside->file), before);
    }
  }
}

TEST_F(Rules, TheRulesViewLearnsOfAFileKeptAside) {
  // Null means there is nothing to tell the user, and it is an ordinary successful answer.
  EXPECT_EQ(call("program_rules_notice", json::object()).value(), nullptr);
  write_file(store.file(), "[[[[");
  store.load();
  const json notice = call("program_rules_notice", json::object()).value();
  auto aside = store.file();
  aside += ".unreadable";
  EXPECT_EQ(notice.at("file"), aside.string());
  EXPECT_FALSE(notice.at("reason").get<std::string>().empty());
}

TEST(RulesFile, ASecondBadFileDoesNotReplaceTheFirstKeptAside) {
  const TempFolder folder;
  const auto file = folder.path() / "rules.json";
  RuleBook book;
  RulesStore store{book, file, [](const std::string&) {}};
  write_file(file, "first");
  store.load();
  // The first load moved rules.json away, so this creates a fresh file under the same name.
  write_file(file, "second");
  store.load();
  ASSERT_TRUE(store.kept_aside().has_value());
  // The plain name is taken by the first file, so the second gets a numbered one. kept_aside()
  // reports the latest of the two.
  EXPECT_EQ(store.kept_aside()->file.filename(), "rules.json.unreadable-2");
  EXPECT_EQ(read_file(folder.path() / "rules.json.unreadable"), "first");
  EXPECT_EQ(read_file(folder.path() / "rules.json.unreadable-2"), "second");
}

TEST(RulesFile, AMissingFileMeansNoRules) {
  const TempFolder folder;
  RuleBook book;
  // Without a rule in the book beforehand, an empty list after load() would prove nothing.
  book.replace_all({{.program_path = "/x", .opacity = 30}});
  RulesStore store{book, folder.path() / "none" / "rules.json", [](const std::string&) {}};
  store.load();
  EXPECT_TRUE(book.list().empty());
}

#ifndef _WIN32
TEST(RulesFile, TheFileLivesUnderTheUsersConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after the setenv calls
  // below.
  const std::string before = saved != nullptr ? saved : "";
  const char* saved_home = std::getenv("HOME");
  const std::string home_before = saved_home != nullptr ? saved_home : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/config-here", 1);
  // EXPECT rather than ASSERT: a failure must not skip the lines at the end that put the
  // environment back for the tests that follow.
  EXPECT_EQ(default_rules_file(), std::filesystem::path("/tmp/config-here/com.plover.tarnly/rules.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_rules_file(), std::filesystem::path("/home/someone/.config/com.plover.tarnly/rules.json"));
  if (saved_home != nullptr) ::setenv("HOME", home_before.c_str(), 1);
  // Unset and empty are different states, so a variable that was not there before is removed
  // instead of being set to an empty string.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
#endif

}  // namespace
}  // namespace tarnly::engine

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_desktop.hpp"
#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;
using testing::Primitive;

class Engine : public ::testing::Test {
 protected:
  WindowHandle add(std::u16string title, std::uint32_t pid = 100) {
    return desktop.add(FakeWindow{.title = std::move(title), .process_id = pid});
  }
  std::vector<std::string> titles(const std::vector<WindowInfo>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.title);
    return out;
  }
  template <class T>
  static std::string error_of(const Result<T>& outcome) {
    EXPECT_FALSE(outcome.ok());
    return outcome.ok() ? std::string() : outcome.text();
  }

  FakeDesktop desktop;
  OpacityState state;
};

// ---- catalogue ----

TEST_F(Engine, ListingFiltersAndSortsByLowerCasedTitle) {
  desktop.set_program(100, "C:\\Program Files\\App\\App.exe");
  const WindowHandle beta = add(u"Beta");
  add(u"alpha");
  const WindowHandle editor_upper = add(u"Editor");
  const WindowHandle editor_lower = add(u"editor");
  add(u"");                              // untitled
  add(u"mine", desktop.own_process_id);  // the tool's own
  add(u"no process", 0);
  desktop.add(FakeWindow{.title = u"invisible", .visible = false});

  const auto windows = enumerate_windows(desktop);
  EXPECT_EQ(titles(windows), (std::vector<std::string>{"alpha", "Beta", "Editor", "editor"}));
  EXPECT_EQ(windows[1].id, format_window_id(beta));
  EXPECT_EQ(windows[1].program_path, "c:\\program files\\app\\app.exe");
  EXPECT_EQ(windows[2].id, format_window_id(editor_upper));  // equal keys keep enumeration order
  EXPECT_EQ(windows[3].id, format_window_id(editor_lower));
}

TEST_F(Engine, SortUsesFullLowerCaseMapping) {
  // İ lowers to i + combining dot, so it sorts with "i\u0307"; the capital word's last
  // sigma lowers to the final form, so it sorts with the word written with that form.
  std::vector<WindowInfo> list{{.title = "\u039F\u0394\u039F\u03A3 b"},
                               {.title = "\u03BF\u03B4\u03BF\u03C2 a"},
                               {.title = "\u0130x"},
                               {.title = "i\u0307a"}};
  sort_by_title(list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"i\u0307a", "\u0130x", "\u03BF\u03B4\u03BF\u03C2 a",
                                                    "\u039F\u0394\u039F\u03A3 b"}));
}

TEST_F(Engine, ListingRecordsTopmostAndUnreadablePath) {
  const WindowHandle w = desktop.add(FakeWindow{.title = u"pinned", .process_id = 7, .extended_style = ws_ex_topmost});
  const auto windows = enumerate_windows(desktop);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], (WindowInfo{format_window_id(w), "pinned", 7, "", true}));
}

TEST_F(Engine, DescribeWindowNamesUntitledAndRefusesGone) {
  const WindowHandle untitled = add(u"");
  EXPECT_EQ(describe_window(desktop, untitled).value().title, "（无标题窗口）");
  EXPECT_EQ(error_of(describe_window(desktop, 0)), error_text(EngineError::window_closed));
}

// ---- opacity ----

TEST(PercentToAlpha, RoundsHalfUp) {
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 0},    {1, 3},     {20, 51},   {50, 128}, {78, 199},
                                                          {99, 252}, {100, 255}, {101, 255}, {255, 255}};
  for (const auto& [percent, alpha] : cases) EXPECT_EQ(percent_to_alpha(percent), alpha) << percent;
}

TEST_F(Engine, SetTwiceThenRestoreReturnsToTheFirstState) {
  const WindowHandle w = add(u"plain");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  EXPECT_EQ(desktop.at(w).layered->alpha, 128);
  EXPECT_EQ(desktop.at(w).layered->exact_alpha, 0x80808080u);
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 80).ok());
  EXPECT_EQ(desktop.at(w).layered->alpha, 204);
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).extended_style & ws_ex_layered, 0u);
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, ColourKeyedWindowKeepsItsKey) {
  const WindowHandle w =
      desktop.add(FakeWindow{.title = u"keyed",
                             .extended_style = ws_ex_layered,
                             .layered = LayeredAttributes{0x00FF00, 200, lwa_colorkey, widen_alpha(200)}});
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  EXPECT_EQ(desktop.at(w).layered->color_key, 0x00FF00u);
  EXPECT_EQ(desktop.at(w).layered->flags, lwa_colorkey | lwa_alpha);
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).layered, (LayeredAttributes{0x00FF00, 200, lwa_colorkey, widen_alpha(200)}));
  EXPECT_NE(desktop.at(w).extended_style & ws_ex_layered, 0u);
}

TEST_F(Engine, ExactFineAlphaGoesBackExactly) {
  const LayeredAttributes fine{0, 0x12, lwa_alpha, 0x12345678};
  const WindowHandle w = desktop.add(FakeWindow{.title = u"fine", .extended_style = ws_ex_layered, .layered = fine});
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 100).ok());
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).layered, fine);
}

TEST_F(Engine, UnreadableLayeredStateRecordsNothingAndTouchesNothing) {
  const WindowHandle w = desktop.add(FakeWindow{.title = u"per-pixel", .extended_style = ws_ex_layered});
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::layered_state_unreadable));
  EXPECT_FALSE(desktop.at(w).layered.has_value());
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, RefusedStyleDropsTheNewEntry) {
  const WindowHandle w = add(u"guarded");
  desktop.fail(Primitive::set_extended_style);
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::style_change_refused));
  EXPECT_EQ(desktop.at(w).extended_style, 0u);
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, RefusedAttributesPutTheSavedStateBack) {
  const WindowHandle w = add(u"stubborn");
  desktop.fail(Primitive::set_layered_attributes);
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::opacity_unsupported));
  EXPECT_EQ(desktop.at(w).extended_style & ws_ex_layered, 0u);  // layered style removed again
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, RefusedAttributesKeepAnOlderEntryWhoseRestoreFailed) {
  const WindowHandle w = desktop.add(FakeWindow{.title = u"keyed",
                                                .extended_style = ws_ex_layered,
                                                .layered = LayeredAttributes{1, 10, lwa_colorkey, widen_alpha(10)}});
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  desktop.fail(Primitive::set_layered_attributes);  // the restore inside the failure path fails too
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 60)), error_text(EngineError::opacity_unsupported));
  desktop.heal(Primitive::set_layered_attributes);
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).layered, (LayeredAttributes{1, 10, lwa_colorkey, widen_alpha(10)}));
}

TEST_F(Engine, WithoutACompositorOpacityIsRefusedAndRestoringStillWorks) {
  const WindowHandle plain = add(u"plain");
  const WindowHandle faded = add(u"faded");
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 40).ok());
  desktop.set_opacity_visible(false);
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, plain, 50)), error_text(EngineError::no_compositor));
  EXPECT_EQ(desktop.at(plain).extended_style, 0u);
  EXPECT_FALSE(desktop.at(plain).layered.has_value());
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, plain)), error_text(EngineError::window_not_modified));
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, faded, 80)), error_text(EngineError::no_compositor));
  EXPECT_EQ(desktop.at(faded).layered->alpha, 102);
  ASSERT_TRUE(restore_window_opacity(desktop, state, faded).ok());
  EXPECT_EQ(desktop.at(faded).extended_style & ws_ex_layered, 0u);
  // The sentence says what is missing and how to get it.
  EXPECT_NE(error_text(EngineError::no_compositor).find("picom"), std::string_view::npos);
}

TEST_F(Engine, FullOpacityOnPlainWindowThenRestoreDropsLayering) {
  const WindowHandle w = add(u"plain");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 100).ok());
  EXPECT_EQ(desktop.at(w).layered->alpha, 255);
  EXPECT_NE(desktop.at(w).extended_style & ws_ex_layered, 0u);
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).extended_style & ws_ex_layered, 0u);
}

TEST_F(Engine, RestoreOfAClosedWindowFailsUntilExit) {
  const WindowHandle w = add(u"closing");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  desktop.close(w);
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::restore_display_failed));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::restore_display_failed));
  restore_all(desktop, state);
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, HandleZeroIsAValidIdThatNamesNoWindow) {
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, 0, 50)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(set_window_topmost(desktop, state, 0, true)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(hide_window(desktop, state, 0)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, 0)), error_text(EngineError::window_not_modified));
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, 0)), error_text(EngineError::not_in_hidden_list));
}

// ---- always on top ----

TEST_F(Engine, TopmostChangesAreUndoneAtExit) {
  const WindowHandle plain = add(u"plain");
  const WindowHandle pinned = desktop.add(FakeWindow{.title = u"pinned", .extended_style = ws_ex_topmost});
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, true).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, false).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, true).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, false).ok());
  EXPECT_NE(desktop.at(plain).extended_style & ws_ex_topmost, 0u);
  restore_all(desktop, state);
  EXPECT_EQ(desktop.at(plain).extended_style & ws_ex_topmost, 0u);
  EXPECT_NE(desktop.at(pinned).extended_style & ws_ex_topmost, 0u);
}

TEST_F(Engine, RefusedTopmostKeepsTheRecordedState) {
  const WindowHandle w = add(u"guarded");
  desktop.fail(Primitive::set_topmost);
  EXPECT_EQ(error_of(set_window_topmost(desktop, state, w, true)), error_text(EngineError::topmost_refused));
  desktop.heal(Primitive::set_topmost);
  desktop.at(w).extended_style |= ws_ex_topmost;  // changed by someone else meanwhile
  restore_all(desktop, state);
  EXPECT_EQ(desktop.at(w).extended_style & ws_ex_topmost, 0u);  // the state first recorded wins
}

// ---- hidden windows ----

TEST_F(Engine, HideListRestore) {
  const WindowHandle w = add(u"notes");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_FALSE(desktop.at(w).visible);
  EXPECT_EQ(error_of(hide_window(desktop, state, w)), error_text(EngineError::closed_or_hidden));
  const auto hidden = list_hidden_windows(desktop, state);
  ASSERT_EQ(hidden.value().size(), 1u);
  EXPECT_EQ(hidden.value()[0].title, "notes");
  EXPECT_TRUE(enumerate_windows(desktop).empty());
  ASSERT_TRUE(restore_hidden_window(desktop, state, w).ok());
  EXPECT_TRUE(desktop.at(w).visible);
  EXPECT_EQ(desktop.shows.back(), std::make_pair(w, ShowCommand::restore));
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

TEST_F(Engine, UntitledWindowHidesUnderItsPlaceholderTitle) {
  const WindowHandle w = add(u"");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_EQ(list_hidden_windows(desktop, state).value()[0].title, "（无标题窗口）");
}

TEST_F(Engine, WindowClosedWhileHiddenAnswersElevenThenTen) {
  const WindowHandle w = add(u"doomed");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  desktop.close(w);
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, w)), error_text(EngineError::hidden_window_closed));
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, w)), error_text(EngineError::not_in_hidden_list));
}

TEST_F(Engine, ListingHiddenDropsClosedWindowsAndKeepsReshownOnes) {
  const WindowHandle closed = add(u"closed");
  const WindowHandle reshown = add(u"reshown");
  ASSERT_TRUE(hide_window(desktop, state, closed).ok());
  ASSERT_TRUE(hide_window(desktop, state, reshown).ok());
  desktop.close(closed);
  desktop.at(reshown).visible = true;  // its own program showed it again
  EXPECT_EQ(titles(list_hidden_windows(desktop, state).value()), (std::vector<std::string>{"reshown"}));
  EXPECT_TRUE(restore_hidden_window(desktop, state, reshown).ok());
}

TEST_F(Engine, ProgramPathsMatchInAnyLetterCaseButNotWithOtherSeparators) {
  desktop.set_program(100, "c:\\apps\\tool.exe");
  desktop.set_program(101, "c:\\apps\\tool.exe");
  desktop.set_program(102, "c:\\apps\\other.exe");
  const WindowHandle a = add(u"tool one", 100);
  const WindowHandle b = add(u"tool two", 101);
  const WindowHandle other = add(u"other", 102);
  add(u"", 100);  // untitled windows are never hidden by program

  EXPECT_EQ(hide_program_windows(desktop, state, "c:/apps/tool.exe").value(), 0u);
  EXPECT_EQ(hide_program_windows(desktop, state, "").value(), 0u);
  EXPECT_EQ(hide_program_windows(desktop, state, "C:\\APPS\\TOOL.EXE").value(), 2u);
  EXPECT_FALSE(desktop.at(a).visible);
  EXPECT_FALSE(desktop.at(b).visible);
  EXPECT_TRUE(desktop.at(other).visible);
  EXPECT_EQ(hide_program_windows(desktop, state, "c:\\apps\\tool.exe").value(), 0u);  // no longer listed

  desktop.close(b);
  EXPECT_EQ(show_program_windows(desktop, state, "C:\\Apps\\Tool.exe").value(), 1u);  // closed one not counted
  EXPECT_TRUE(desktop.at(a).visible);
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

TEST_F(Engine, ShowProgramIncludesWindowsHiddenOneByOne) {
  desktop.set_program(100, "/usr/bin/xterm");
  const WindowHandle w = add(u"term");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_EQ(show_program_windows(desktop, state, "/usr/bin/xterm").value(), 1u);
}

TEST_F(Engine, ShowProgramWithEmptyPathShowsNothing) {
  const WindowHandle w = add(u"pathless");  // its path is unreadable, so recorded as empty
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_EQ(show_program_windows(desktop, state, "").value(), 0u);
  EXPECT_EQ(list_hidden_windows(desktop, state).value().size(), 1u);
}

// ---- restore_all and broken registries ----

TEST_F(Engine, RestoreAllUndoesEveryRegistryInOrder) {
  const WindowHandle w = add(u"everything");
  const WindowHandle gone = add(u"gone");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 55).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, w, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  ASSERT_TRUE(hide_window(desktop, state, gone).ok());
  desktop.close(gone);
  desktop.shows.clear();

  restore_all(desktop, state);
  EXPECT_EQ(desktop.at(w).extended_style, 0u);
  EXPECT_TRUE(desktop.at(w).visible);
  EXPECT_EQ(desktop.shows, (decltype(desktop.shows){{w, ShowCommand::restore}}));
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

TEST_F(Engine, AFaultUnderALockBreaksOnlyThatRegistry) {
  const WindowHandle w = add(u"victim");
  ASSERT_TRUE(set_window_topmost(desktop, state, w, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, w).ok());

  desktop.fail(Primitive::throw_in_is_window);
  EXPECT_THROW((void)set_window_opacity(desktop, state, w, 50), std::runtime_error);
  desktop.heal(Primitive::throw_in_is_window);

  // Every later use of the broken registry answers the lock sentence and changes nothing.
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_FALSE(desktop.at(w).layered.has_value());

  // restore_all skips it and still undoes the other two.
  restore_all(desktop, state);
  EXPECT_EQ(desktop.at(w).extended_style & ws_ex_topmost, 0u);
  EXPECT_TRUE(desktop.at(w).visible);
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::lock_unavailable));
}

TEST_F(Engine, BrokenHiddenRegistryRefusesEveryHidingCommand) {
  const WindowHandle w = add(u"victim");
  const WindowHandle hidden = add(u"hidden");
  desktop.set_program(100, "/bin/app");
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  desktop.fail(Primitive::throw_in_is_window);
  EXPECT_THROW((void)list_hidden_windows(desktop, state), std::runtime_error);
  desktop.heal(Primitive::throw_in_is_window);

  EXPECT_EQ(error_of(hide_window(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(list_hidden_windows(desktop, state)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(hide_program_windows(desktop, state, "/bin/app")), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(show_program_windows(desktop, state, "/bin/app")), error_text(EngineError::lock_unavailable));
  EXPECT_TRUE(desktop.at(w).visible);
  EXPECT_FALSE(desktop.at(hidden).visible);
  EXPECT_TRUE(set_window_topmost(desktop, state, w, true).ok());  // other registries unaffected
}

}  // namespace
}  // namespace tarnly::engine

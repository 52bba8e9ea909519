/*
 * Runs the engine's window commands against a fake desktop and checks the answer, the window
 * afterwards and what is remembered for undoing. A command gets a FakeDesktop, which holds the
 * windows, and a WindowChanges, which holds the states recorded before a change and the journal of
 * them. Tests arrange windows on the desktop, run commands, and then read the window straight from
 * the desktop instead of trusting the answer alone. Faults are switched on with fail() and off
 * with heal(), so a test heals the desktop before it looks at what a failure left behind. The
 * journal is not attached to a file here; only its number of entries is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "fake_desktop.hpp"

namespace tarnly::engine {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;
using testing::Primitive;

// A new desktop and new records are built for each TEST_F, so handles, faults and recorded changes
// do not carry over from one test to the next.
class Engine : public ::testing::Test {
 protected:
  // Windows belong to process 100 unless told otherwise, so several of them count as one program.
  // A process has no readable path until set_program() gives it one; until then the path is taken
  // as empty.
  WindowHandle add(std::u16string title, std::uint32_t pid = 100) {
    return desktop.add(FakeWindow{.title = std::move(title), .process_id = pid});
  }
  // Keeps the order of the list, so that a comparison checks the sorting as well as the contents.
  std::vector<std::string> titles(const std::vector<WindowInfo>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.title);
    return out;
  }
  // Uses EXPECT because gtest's ASSERT macros leave the function with a plain return, which does
  // not compile where a string must be returned. For an unexpected success it gives an empty
  // string without reading text(), so the caller's comparison has no sentence to match.
  template <class T>
  static std::string error_of(const Result<T>& outcome) {
    EXPECT_FALSE(outcome.ok());
    return outcome.ok() ? std::string() : outcome.text();
  }

  FakeDesktop desktop;
  // Passed to the commands together with the desktop. Undoing works from what is recorded here, so
  // a change and its restore must be given the same instance.
  WindowChanges state;
};

// ---- catalogue ----

TEST_F(Engine, ListingFiltersAndSortsByLowerCasedTitle) {
  // Set in mixed case because the listing is expected to give the path back in lower case.
  desktop.set_program(100, "C:\\Program Files\\App\\App.exe");
  const WindowHandle beta = add(u"Beta");
  add(u"alpha");
  // This title and the next have the same key, "editor". Only a stable sort keeps the capital one,
  // which was added first, at index 2 and the other at index 3.
  const WindowHandle editor_upper = add(u"Editor");
  const WindowHandle editor_lower = add(u"editor");
  add(u"");                              // untitled
  add(u"mine", desktop.own_process_id);  // the tool's own
  add(u"no process", 0);
  desktop.add(FakeWindow{.title = u"invisible", .visible = false});

  const auto windows = enumerate_windows(desktop);
  // Eight windows were added and four remain. Compared byte by byte, "Beta" would come first,
  // since capitals precede small letters; the lower-case keys put "alpha" ahead of it.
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
  // If the dotted capital were lowered to a bare i, "ix" would come first, because x is a lower
  // code point than the combining dot. With the full mapping both keys start alike and the a and x
  // after them decide.
  sort_by_title(list);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"i\u0307a", "\u0130x", "\u03BF\u03B4\u03BF\u03C2 a",
                                                    "\u039F\u0394\u039F\u03A3 b"}));
}

TEST_F(Engine, ListingRecordsTopmostAndUnreadablePath) {
  // Process 7 has no program set, so its path cannot be read. The window must still be listed,
  // with an empty path, rather than dropped.
  const WindowHandle w = desktop.add(FakeWindow{.title = u"pinned", .process_id = 7, .topmost = true});
  const auto windows = enumerate_windows(desktop);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], (WindowInfo{format_window_id(w), "pinned", 7, "", true}));
}

TEST_F(Engine, DescribeWindowNamesUntitledAndRefusesGone) {
  const WindowHandle untitled = add(u"");
  // The listing leaves untitled windows out, but describing one by its handle succeeds and puts
  // the placeholder where the empty title would be.
  EXPECT_EQ(describe_window(desktop, untitled).value().title, "（无标题窗口）");
  EXPECT_EQ(error_of(describe_window(desktop, 0)), error_text(EngineError::window_closed));
}

// ---- opacity ----

TEST(PercentToAlpha, RoundsHalfUp) {
  // 50 percent is the tie: 50 * 255 / 100 is 127.5 and goes up to 128. Next to it, 1 gives 2.55
  // and so 3, while 99 gives 252.45 and so 252. Inputs above 100 are held at 255; without that,
  // 101 would give 257.55, which does not fit a byte.
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 0},    {1, 3},     {20, 51},   {50, 128}, {78, 199},
                                                          {99, 252}, {100, 255}, {101, 255}, {255, 255}};
  for (const auto& [percent, alpha] : cases) EXPECT_EQ(percent_to_alpha(percent), alpha) << percent;
}

TEST_F(Engine, SetTwiceThenRestoreReturnsToTheFirstState) {
  const WindowHandle w = add(u"plain");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  // 50 percent is byte 128, or 0x80, and widening repeats that byte through all four bytes of the
  // 32-bit alpha.
  EXPECT_EQ(desktop.at(w).opacity, WindowOpacity{.alpha = 0x80808080u});
  // A second change must leave the first record alone. If it recorded again, the restore below
  // would bring back 50 percent instead of the plain window.
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 80).ok());
  EXPECT_EQ(narrow_alpha(desktop.at(w).opacity->alpha), 204);
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  // Having no opacity is a state of its own, different from being fully opaque, so the value must
  // be absent and not merely at its maximum.
  EXPECT_FALSE(desktop.at(w).opacity.has_value());
  // A successful restore uses up the record, so asking again finds nothing to undo.
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

// What a window had of its own goes back exactly after the tool's changes, whatever it was.
TEST_F(Engine, TheWindowsOwnOpacityGoesBackExactly) {
  // An empty `own` stands for a window that had no opacity set before the tool touched it.
  struct Case {
    const char* name;
    std::optional<WindowOpacity> own;
  };
  // Alpha is kept in 32 bits. 0x12345678 is not one byte repeated, so an undo that went through a
  // byte would keep 0x12 and bring back 0x12121212. The last two cases hold an alpha that is not
  // in use, and even that unused value must return.
  const Case cases[] = {
      {"none", std::nullopt},
      {"finer than a byte", WindowOpacity{.alpha = 0x12345678}},
      {"colour key and alpha", WindowOpacity{.alpha = widen_alpha(200), .color_key = 0x00FF00}},
      {"colour key alone, alpha unused",
       WindowOpacity{.alpha = widen_alpha(10), .alpha_in_use = false, .color_key = 1}},
      {"layered without alpha or key", WindowOpacity{.alpha = widen_alpha(3), .alpha_in_use = false}},
  };
  for (const Case& c : cases) {
    const WindowHandle w = desktop.add(FakeWindow{.title = u"own", .opacity = c.own});
    ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok()) << c.name;
    // A colour key stays in force while the tool's alpha is on.
    EXPECT_EQ(desktop.at(w).opacity->color_key, c.own ? c.own->color_key : std::nullopt) << c.name;
    // 100 percent is a change like any other, not an undo, so the record stays and the restore
    // after it still has work to do.
    ASSERT_TRUE(set_window_opacity(desktop, state, w, 100).ok()) << c.name;
    ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok()) << c.name;
    EXPECT_EQ(desktop.at(w).opacity, c.own) << c.name;
  }
}

// Each failure of a first change answers its sentence, records nothing and leaves the
// window as it was.
TEST_F(Engine, AFailedFirstChangeRecordsNothing) {
  // `failing` is the fault to switch on around the change. It is empty where the obstacle belongs
  // to the window itself, as with an opacity that cannot be read.
  struct Case {
    const char* name;
    FakeWindow window;
    std::optional<Primitive> failing;
    EngineError answer;
  };
  const WindowOpacity own{.alpha = widen_alpha(90)};
  // An unreadable opacity stops the change because there would be no known state to go back to.
  // The other two failures are tried both with and without an opacity of the window's own, since
  // the failure path has something different to put back in each.
  const Case cases[] = {
      {"unreadable own opacity", FakeWindow{.title = u"per-pixel", .opacity = own, .opacity_unreadable = true},
       std::nullopt, EngineError::layered_state_unreadable},
      {"change refused", FakeWindow{.title = u"guarded"}, Primitive::refuse_opacity, EngineError::style_change_refused},
      {"change refused, own opacity", FakeWindow{.title = u"guarded", .opacity = own}, Primitive::refuse_opacity,
       EngineError::style_change_refused},
      {"opacity unsupported", FakeWindow{.title = u"stubborn"}, Primitive::opacity_unsupported,
       EngineError::opacity_unsupported},
      {"opacity unsupported, own opacity", FakeWindow{.title = u"stubborn", .opacity = own},
       Primitive::opacity_unsupported, EngineError::opacity_unsupported},
  };
  for (const Case& c : cases) {
    const WindowHandle w = desktop.add(c.window);
    if (c.failing) desktop.fail(*c.failing);
    EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(c.answer)) << c.name;
    // Healed before the checks, so that the answers below come from the missing record and not
    // from the fault. The desktop is shared by the cases, so a fault left on would also reach the
    // next one.
    if (c.failing) desktop.heal(*c.failing);
    EXPECT_EQ(desktop.at(w).opacity, c.window.opacity) << c.name;
    // The answer shows that no record is left for the restore command, and the journal count below
    // that none is left for recovery. Both must be dropped together.
    EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified))
        << c.name;
    EXPECT_EQ(state.journal.size(), 0u) << c.name;
  }
}

TEST_F(Engine, RefusedOpacityKeepsAnOlderEntryWhoseRestoreFailed) {
  // The starting state has a colour key and an alpha that is not in use, so it cannot be mistaken
  // for what the tool sets, nor for a window without opacity.
  const WindowOpacity keyed{.alpha = widen_alpha(10), .alpha_in_use = false, .color_key = 1};
  const WindowHandle w = desktop.add(FakeWindow{.title = u"keyed", .opacity = keyed});
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  // Two faults are needed. The first makes the change to 60 percent fail, which starts the
  // put-back of the original; the second makes that put-back fail as well, so the window is still
  // not in its own state.
  desktop.fail(Primitive::opacity_unsupported);
  desktop.fail(Primitive::put_back_opacity);  // the restore inside the failure path fails too
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 60)), error_text(EngineError::opacity_unsupported));
  desktop.heal(Primitive::opacity_unsupported);
  desktop.heal(Primitive::put_back_opacity);
  // This works only if the entry from the first change survived the failure. Had the failure path
  // dropped it, the answer would be that the window is not modified, and the colour-key state
  // would be lost.
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_EQ(desktop.at(w).opacity, keyed);
}

TEST_F(Engine, WithoutACompositorOpacityIsRefusedAndRestoringStillWorks) {
  const WindowHandle plain = add(u"plain");
  const WindowHandle faded = add(u"faded");
  // Changed while opacity can still be seen, so that there is a record to restore once it no
  // longer can.
  ASSERT_TRUE(set_window_opacity(desktop, state, faded, 40).ok());
  desktop.set_opacity_visible(false);
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, plain, 50)), error_text(EngineError::no_compositor));
  EXPECT_FALSE(desktop.at(plain).opacity.has_value());
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, plain)), error_text(EngineError::window_not_modified));
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, faded, 80)), error_text(EngineError::no_compositor));
  // 40 percent is 102. The refused change to 80 percent, which would be 204, must leave that value
  // in place.
  EXPECT_EQ(narrow_alpha(desktop.at(faded).opacity->alpha), 102);
  // Only new changes depend on opacity being visible. Undoing does not, or a window changed
  // earlier could not be put back.
  ASSERT_TRUE(restore_window_opacity(desktop, state, faded).ok());
  EXPECT_FALSE(desktop.at(faded).opacity.has_value());
  // The sentence says what is missing and how to get it.
  EXPECT_NE(error_text(EngineError::no_compositor).find("picom"), std::string_view::npos);
}

TEST_F(Engine, FullOpacityOnPlainWindowThenRestoreDropsItsOpacity) {
  const WindowHandle w = add(u"plain");
  // Full opacity on a window that had none still counts as a change: it sets an explicit opaque
  // value, and the restore has to remove that again.
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 100).ok());
  EXPECT_EQ(desktop.at(w).opacity, WindowOpacity{.alpha = opaque_alpha});
  ASSERT_TRUE(restore_window_opacity(desktop, state, w).ok());
  EXPECT_FALSE(desktop.at(w).opacity.has_value());
}

TEST_F(Engine, RestoreOfAClosedWindowFailsUntilExit) {
  const WindowHandle w = add(u"closing");
  ASSERT_TRUE(set_window_opacity(desktop, state, w, 50).ok());
  desktop.close(w);
  // A restore that fails keeps its entry, which is why the second try gives the same answer
  // instead of saying that the window is not modified.
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::restore_display_failed));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::restore_display_failed));
  // At exit the entry is dropped even though the window could not be put back, so the restore
  // after it finds no record.
  restore_all(desktop, state);
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::window_not_modified));
}

TEST_F(Engine, HandleZeroIsAValidIdThatNamesNoWindow) {
  // Commands that change something look for the window first and answer that it is closed. The two
  // restores below look in the records first, find nothing under 0 and answer from there.
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, 0, 50)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(set_window_topmost(desktop, state, 0, true)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(hide_window(desktop, state, 0)), error_text(EngineError::window_closed));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, 0)), error_text(EngineError::window_not_modified));
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, 0)), error_text(EngineError::not_in_hidden_list));
}

// ---- always on top ----

TEST_F(Engine, TopmostChangesAreUndoneAtExit) {
  const WindowHandle plain = add(u"plain");
  const WindowHandle pinned = desktop.add(FakeWindow{.title = u"pinned", .topmost = true});
  // On, off and on again: only the state before the first call may count. If the second call
  // recorded again, it would save "on top", and restore_all would leave the window there.
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, true).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, false).ok());
  ASSERT_TRUE(set_window_topmost(desktop, state, plain, true).ok());
  // The opposite direction. A window that was on top before the tool took it down must be raised
  // again at exit.
  ASSERT_TRUE(set_window_topmost(desktop, state, pinned, false).ok());
  EXPECT_TRUE(desktop.at(plain).topmost);
  restore_all(desktop, state);
  EXPECT_FALSE(desktop.at(plain).topmost);
  EXPECT_TRUE(desktop.at(pinned).topmost);
}

TEST_F(Engine, RefusedTopmostKeepsTheRecordedState) {
  const WindowHandle w = add(u"guarded");
  // A refused on-top change keeps the state it recorded, unlike a refused first opacity change,
  // whose record is dropped. What follows at exit depends on that entry.
  desktop.fail(Primitive::set_topmost);
  EXPECT_EQ(error_of(set_window_topmost(desktop, state, w, true)), error_text(EngineError::topmost_refused));
  desktop.heal(Primitive::set_topmost);
  desktop.at(w).topmost = true;  // changed by someone else meanwhile
  restore_all(desktop, state);
  EXPECT_FALSE(desktop.at(w).topmost);  // the state first recorded wins
}

// ---- hidden windows ----

TEST_F(Engine, HideListRestore) {
  const WindowHandle w = add(u"notes");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_FALSE(desktop.at(w).visible);
  // A window that is already invisible cannot be hidden a second time. Accepting it would treat
  // the hidden state as one of the tool's own making, even where it was not.
  EXPECT_EQ(error_of(hide_window(desktop, state, w)), error_text(EngineError::closed_or_hidden));
  // This list comes from the records in `state`, while enumerate_windows reads the desktop and
  // skips what is invisible. A hidden window is therefore found only here.
  const auto hidden = list_hidden_windows(desktop, state);
  ASSERT_EQ(hidden.value().size(), 1u);
  EXPECT_EQ(hidden.value()[0].title, "notes");
  EXPECT_TRUE(enumerate_windows(desktop).empty());
  ASSERT_TRUE(restore_hidden_window(desktop, state, w).ok());
  EXPECT_TRUE(desktop.at(w).visible);
  // Looks at the command that was sent as well as the result: the window has to come back through
  // the restore command.
  EXPECT_EQ(desktop.shows.back(), std::make_pair(w, ShowCommand::restore));
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

TEST_F(Engine, UntitledWindowHidesUnderItsPlaceholderTitle) {
  // The title is the only thing a user can pick a hidden window by, so an empty one must not reach
  // the list.
  const WindowHandle w = add(u"");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  EXPECT_EQ(list_hidden_windows(desktop, state).value()[0].title, "（无标题窗口）");
}

TEST_F(Engine, WindowClosedWhileHiddenAnswersElevenThenTen) {
  const WindowHandle w = add(u"doomed");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  desktop.close(w);
  // The first try finds the record, sees that the window is gone and removes the record. The
  // second therefore finds nothing, and the answer changes.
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
  // Asking for the list also tidies it: closed windows are removed. A window that became visible
  // by itself stays, so restoring it still succeeds.
  EXPECT_EQ(titles(list_hidden_windows(desktop, state).value()), (std::vector<std::string>{"reshown"}));
  EXPECT_TRUE(restore_hidden_window(desktop, state, reshown).ok());
}

TEST_F(Engine, ProgramPathsMatchInAnyLetterCaseButNotWithOtherSeparators) {
  // Processes 100 and 101 run the same program, so the count of 2 further down shows that windows
  // are matched by path and not by process.
  desktop.set_program(100, "c:\\apps\\tool.exe");
  desktop.set_program(101, "c:\\apps\\tool.exe");
  desktop.set_program(102, "c:\\apps\\other.exe");
  const WindowHandle a = add(u"tool one", 100);
  const WindowHandle b = add(u"tool two", 101);
  const WindowHandle other = add(u"other", 102);
  add(u"", 100);  // untitled windows are never hidden by program

  // Separators are compared as they stand, so forward slashes match nothing. No match is a success
  // with a count of 0, not an error.
  EXPECT_EQ(hide_program_windows(desktop, state, "c:/apps/tool.exe").value(), 0u);
  EXPECT_EQ(hide_program_windows(desktop, state, "").value(), 0u);
  // Letter case is ignored. Windows a and b are counted; the untitled window of process 100 is
  // not, or the result would be 3.
  EXPECT_EQ(hide_program_windows(desktop, state, "C:\\APPS\\TOOL.EXE").value(), 2u);
  EXPECT_FALSE(desktop.at(a).visible);
  EXPECT_FALSE(desktop.at(b).visible);
  EXPECT_TRUE(desktop.at(other).visible);
  EXPECT_EQ(hide_program_windows(desktop, state, "c:\\apps\\tool.exe").value(), 0u);  // no longer listed

  // With b closed while hidden, showing the program brings back a alone. The entry of b is dropped
  // on the way, which is why the list is empty at the end.
  desktop.close(b);
  EXPECT_EQ(show_program_windows(desktop, state, "C:\\Apps\\Tool.exe").value(), 1u);  // closed one not counted
  EXPECT_TRUE(desktop.at(a).visible);
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

// A desktop may keep a window on screen that it was asked to hide (GNOME a modal dialog,
// KWin a transient of a shown window): the command refuses and nothing says it is hidden.
TEST_F(Engine, AHideTheDesktopDeclinesIsRefusedAndLeavesNoTrace) {
  desktop.set_program(100, "/usr/bin/zenity");
  struct Case {
    const char* name;
    bool by_program;
  };
  // Both ways of hiding must refuse alike. Where no window of the program could be hidden, the
  // program command fails too instead of answering 0.
  for (const Case& c : {Case{"hide_window", false}, Case{"hide_program_windows", true}}) {
    const WindowHandle w = add(u"dialog");
    desktop.fail(Primitive::refuse_hide);
    const std::string answer = c.by_program ? error_of(hide_program_windows(desktop, state, "/usr/bin/zenity"))
                                            : error_of(hide_window(desktop, state, w));
    desktop.heal(Primitive::refuse_hide);
    EXPECT_EQ(answer, error_text(EngineError::hide_refused)) << c.name;
    EXPECT_TRUE(desktop.at(w).visible) << c.name;
    // A mark left on a visible window would claim that the tool had hidden it, and recovery relies
    // on that mark.
    EXPECT_FALSE(desktop.at(w).hidden_mark.has_value()) << c.name;
    EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty()) << c.name;
    EXPECT_EQ(state.journal.size(), 0u) << c.name;
    EXPECT_EQ(error_of(restore_hidden_window(desktop, state, w)), error_text(EngineError::not_in_hidden_list))
        << c.name;
    // Closed so that the second round, which hides by program, finds only its own dialog and not
    // the one from the first round.
    desktop.close(w);
  }
}

TEST_F(Engine, HideProgramCountsOnlyTheWindowsTheDesktopHid) {
  desktop.set_program(100, "/usr/bin/zenity");
  const WindowHandle main = add(u"main");
  const WindowHandle dialog = add(u"dialog");
  // The desktop declines the dialog only.
  desktop.before_show = [&](WindowHandle window, ShowCommand command) {
    if (command == ShowCommand::hide) {
      if (window == dialog)
        desktop.fail(Primitive::refuse_hide);
      else
        desktop.heal(Primitive::refuse_hide);
    }
  };
  // Two windows match and one is hidden. A partly successful command reports that number and fails
  // only when nothing could be hidden.
  EXPECT_EQ(hide_program_windows(desktop, state, "/usr/bin/zenity").value(), 1u);
  // Taken off before the checks, so that later show commands do not switch the fault again.
  desktop.before_show = nullptr;
  desktop.heal(Primitive::refuse_hide);
  EXPECT_FALSE(desktop.at(main).visible);
  EXPECT_TRUE(desktop.at(dialog).visible);
  EXPECT_FALSE(desktop.at(dialog).hidden_mark.has_value());
  EXPECT_EQ(titles(list_hidden_windows(desktop, state).value()), (std::vector<std::string>{"main"}));
  // One entry, for the main window. The entry prepared for the dialog must be gone, or a recovery
  // would try to show a window that was never hidden.
  EXPECT_EQ(state.journal.size(), 1u);
}

TEST_F(Engine, ShowProgramIncludesWindowsHiddenOneByOne) {
  desktop.set_program(100, "/usr/bin/xterm");
  const WindowHandle w = add(u"term");
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  // Showing by program goes by the path recorded when the window was hidden, so it does not matter
  // which command hid it.
  EXPECT_EQ(show_program_windows(desktop, state, "/usr/bin/xterm").value(), 1u);
}

TEST_F(Engine, ShowProgramWithEmptyPathShowsNothing) {
  const WindowHandle w = add(u"pathless");  // its path is unreadable, so recorded as empty
  ASSERT_TRUE(hide_window(desktop, state, w).ok());
  // The recorded path and the requested one are both empty here, yet they must not match.
  // Otherwise an empty request would show every hidden window whose path could not be read.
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
  // Closed while hidden, so that restore_all meets an entry it cannot undo and has to carry on
  // past it.
  desktop.close(gone);
  desktop.shows.clear();

  restore_all(desktop, state);
  EXPECT_FALSE(desktop.at(w).opacity.has_value());
  EXPECT_FALSE(desktop.at(w).topmost);
  EXPECT_TRUE(desktop.at(w).visible);
  // Exactly one show command is sent, for the living window. The closed one gets none, and hiding
  // sent its own commands before the log was cleared.
  EXPECT_EQ(desktop.shows, (decltype(desktop.shows){{w, ShowCommand::restore}}));
  EXPECT_TRUE(list_hidden_windows(desktop, state).value().empty());
}

TEST_F(Engine, AFaultUnderALockBreaksOnlyThatRegistry) {
  const WindowHandle w = add(u"victim");
  ASSERT_TRUE(set_window_topmost(desktop, state, w, true).ok());
  ASSERT_TRUE(hide_window(desktop, state, w).ok());

  // The fault throws in the middle of a command that is holding the opacity records. They may be
  // half updated by then, so they count as broken from there on.
  desktop.fail(Primitive::throw_in_window_check);
  EXPECT_THROW((void)set_window_opacity(desktop, state, w, 50), std::runtime_error);
  // With the fault gone, the refusals below can only come from the broken records themselves.
  desktop.heal(Primitive::throw_in_window_check);

  // Every later use of the broken registry answers the lock sentence and changes nothing.
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(restore_window_opacity(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_FALSE(desktop.at(w).opacity.has_value());

  // restore_all skips it and still undoes the other two.
  restore_all(desktop, state);
  EXPECT_FALSE(desktop.at(w).topmost);
  EXPECT_TRUE(desktop.at(w).visible);
  // restore_all does not repair the broken records; they keep answering the same way afterwards.
  EXPECT_EQ(error_of(set_window_opacity(desktop, state, w, 50)), error_text(EngineError::lock_unavailable));
}

TEST_F(Engine, BrokenHiddenRegistryRefusesEveryHidingCommand) {
  const WindowHandle w = add(u"victim");
  const WindowHandle hidden = add(u"hidden");
  desktop.set_program(100, "/bin/app");
  ASSERT_TRUE(hide_window(desktop, state, hidden).ok());
  desktop.fail(Primitive::throw_in_window_check);
  // Listing checks whether the hidden windows still exist, and so meets the fault while it holds
  // the hidden records.
  EXPECT_THROW((void)list_hidden_windows(desktop, state), std::runtime_error);
  desktop.heal(Primitive::throw_in_window_check);

  EXPECT_EQ(error_of(hide_window(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(list_hidden_windows(desktop, state)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(restore_hidden_window(desktop, state, w)), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(hide_program_windows(desktop, state, "/bin/app")), error_text(EngineError::lock_unavailable));
  EXPECT_EQ(error_of(show_program_windows(desktop, state, "/bin/app")), error_text(EngineError::lock_unavailable));
  EXPECT_TRUE(desktop.at(w).visible);
  // The window hidden before the fault stays hidden, because a refused command must not act on
  // records that can no longer be trusted.
  EXPECT_FALSE(desktop.at(hidden).visible);
  EXPECT_TRUE(set_window_topmost(desktop, state, w, true).ok());  // other registries unaffected
}

}  // namespace
}  // namespace tarnly::engine

// ---- click-through ----

namespace tarnly::engine {
namespace {

TEST_F(Engine, ClickThroughIsRecordedAndUndoneByQuittingAndByTheJournal) {
  const WindowHandle w = add(u"video");
  // Gives the window an input shape of its own, so that "put back" can be told apart from
  // "cleared".
  desktop.at(w).input = "shaped";
  ASSERT_TRUE(set_window_click_through(desktop, state, w, true).ok());
  ASSERT_TRUE(set_window_click_through(desktop, state, w, true).ok());  // again: the first input stays
  EXPECT_TRUE(desktop.at(w).click_through);
  EXPECT_EQ(titles(list_click_through_windows(desktop, state).value()), std::vector<std::string>{"video"});

  // What another process reads from the journal puts the window's own input back.
  const std::string journal = write_journal({}, [&] {
    // The entry is built by hand and sent through the written form, since no file is attached
    // here. It names the window's current process, which recovery compares later.
    JournalEntry entry{.window = w, .process = identify_process(desktop, w), .input_before = "shaped"};
    return std::vector<JournalEntry>{entry};
  }());
  const auto read = read_journal(journal);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().entries.size(), 1u);
  EXPECT_EQ(read.value().entries[0].input_before, "shaped");
  // Two calls, one entry: changing the same window again adds nothing to the journal.
  EXPECT_EQ(state.journal.size(), 1u);

  restore_all(desktop, state);
  EXPECT_FALSE(desktop.at(w).click_through);
  EXPECT_EQ(desktop.at(w).input, "shaped");
  EXPECT_EQ(state.journal.size(), 0u);
  EXPECT_TRUE(list_click_through_windows(desktop, state).value().empty());

  // Turned on again so that recovery has something to undo. It works from the entry read above and
  // the desktop alone, without the app's own records, as another process would.
  ASSERT_TRUE(set_window_click_through(desktop, state, w, true).ok());
  const RecoveryReport report = recover(desktop, read.value());
  EXPECT_EQ(report.restored, 1u);
  EXPECT_FALSE(desktop.at(w).click_through);
}

TEST_F(Engine, ClickThroughRefusalsChangeAndRecordNothing) {
  struct Case {
    const char* name;
    // Prepares the desktop before the command: either the whole desktop lacks click-through or
    // this window refuses it.
    std::function<void(FakeDesktop&)> arrange;
    EngineError answer;
  };
  const std::vector<Case> cases = {
      {"a desktop without click-through (sway, KWin)", [](FakeDesktop& d) { d.set_click_through_possible(false); },
       EngineError::no_click_through},
      {"the window refuses", [](FakeDesktop& d) { d.fail(Primitive::set_click_through); },
       EngineError::click_through_refused},
  };
  for (const Case& c : cases) {
    // Each case gets its own desktop and records, because what `arrange` switches on is not
    // switched off again.
    FakeDesktop fresh;
    WindowChanges fresh_state;
    const WindowHandle w = fresh.add(FakeWindow{.title = u"w"});
    c.arrange(fresh);
    EXPECT_EQ(error_of(set_window_click_through(fresh, fresh_state, w, true)), error_text(c.answer)) << c.name;
    EXPECT_FALSE(fresh.at(w).click_through) << c.name;
    EXPECT_EQ(fresh_state.journal.size(), 0u) << c.name;
    EXPECT_TRUE(list_click_through_windows(fresh, fresh_state).value().empty()) << c.name;
    // Turning off what is not on is no failure.
    EXPECT_TRUE(set_window_click_through(fresh, fresh_state, w, false).ok()) << c.name;
  }
}

TEST_F(Engine, ClearClickThroughCountsAndForgetsClosedWindows) {
  const WindowHandle a = add(u"a");
  const WindowHandle b = add(u"b");
  const WindowHandle gone = add(u"gone");
  for (const WindowHandle w : {a, b, gone}) ASSERT_TRUE(set_window_click_through(desktop, state, w, true).ok());
  desktop.close(gone);
  // Three windows were click-through and one has closed, so two are counted. The closed one is not
  // an error, and its entry leaves the journal as well.
  EXPECT_EQ(clear_click_through(desktop, state).value(), 2u);
  EXPECT_FALSE(desktop.at(a).click_through);
  EXPECT_FALSE(desktop.at(b).click_through);
  EXPECT_EQ(state.journal.size(), 0u);
}

}  // namespace
}  // namespace tarnly::engine

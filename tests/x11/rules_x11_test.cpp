// Rules per program, hidden programs and window states on a private desktop (Xvfb +
// openbox + picom): new windows are heard through the backend's watch of the client
// list and handed to the engine as the app does, and what a user would see is checked.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_process.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "engine/text.hpp"

namespace tarnly::engine::x11 {
namespace {

using x11_testing::eventually;
using x11_testing::Process;
using x11_testing::TestClient;
using x11_testing::XSession;
using namespace std::chrono_literals;

std::string client_program() { return text::to_lower(x11_testing::test_client_path()); }

class RulesOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new XSession({.window_manager = true, .compositor = true}); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  static XSession& desktop() { return *desktop_; }

  void SetUp() override {
    // As the app does, minus the worker: each new window goes to the engine in order.
    ASSERT_TRUE(backend_->watch_new_windows([this](WindowHandle window) {
      window_appeared(*backend_, state_, book_, window);
      const std::lock_guard lock(heard_mutex_);
      heard_.push_back(window);
    }));
  }
  void TearDown() override {
    backend_->stop_watching();
    restore_all(*backend_, state_);
  }

  bool heard(xcb_window_t window) {
    const std::lock_guard lock(heard_mutex_);
    return std::ranges::find(heard_, window) != heard_.end();
  }
  std::size_t times_heard(xcb_window_t window) {
    const std::lock_guard lock(heard_mutex_);
    return static_cast<std::size_t>(std::ranges::count(heard_, static_cast<WindowHandle>(window)));
  }
  bool has_state(xcb_window_t window, const std::string& name) {
    const auto states = desktop().property(window, "_NET_WM_STATE");
    return std::ranges::find(states, desktop().atom(name)) != states.end();
  }
  bool listed(const std::string& title) {
    const auto windows = enumerate_windows(*backend_);
    return std::ranges::any_of(windows, [&](const WindowInfo& w) { return w.title == title; });
  }
  void wait_managed(xcb_window_t window) {
    ASSERT_TRUE(eventually([&] {
      const auto list = desktop().client_list();
      return std::ranges::find(list, window) != list.end();
    }));
  }

  static inline XSession* desktop_ = nullptr;
  std::unique_ptr<WindowBackend> backend_ = make_backend_for_display(desktop_->display().c_str());
  WindowChanges state_;
  RuleBook book_;
  std::mutex heard_mutex_;
  std::vector<WindowHandle> heard_;
};

TEST_F(RulesOnX11, ANewWindowOfTheProgramIsTranslucentAndOnTopAndQuittingRestoresIt) {
  TestClient backdrop(desktop(), {"--window", "--title", "Backdrop", "--color", "0000FF", "--geometry", "0,0,640,480"});
  wait_managed(backdrop.windows()[0]);
  TestClient program(
      desktop(), {"--window", "--title", "Seed", "--color", "FF0000", "--geometry", "200,150,200,150", "--unmapped"});
  book_.replace_all({ProgramRule{.program_path = client_program(), .opacity = 60, .topmost = true}});

  const xcb_window_t red = program.open("Late red");
  // 60 % is alpha 153 (0x99) at full 32-bit scale.
  ASSERT_TRUE(eventually([&] {
    return desktop().property(red, "_NET_WM_WINDOW_OPACITY") == std::vector<std::uint32_t>{0x99999999} &&
           desktop().above(red);
  })) << "the rule did not reach the new window";
  // What the user sees: red at 60 % over the blue backdrop.
  EXPECT_TRUE(eventually([&] {
    const auto [x, y] = desktop().position(red);
    const x11_testing::Rgb pixel = desktop().pixel(x + 100, y + 75);
    return std::abs(pixel.red - 153) <= 10 && pixel.green <= 10 && std::abs(pixel.blue - 102) <= 10;
  })) << "the new window is not translucent on screen";
  // The backdrop was there before the rule and is left alone.
  EXPECT_FALSE(desktop().has_property(backdrop.windows()[0], "_NET_WM_WINDOW_OPACITY"));

  restore_all(*backend_, state_);
  EXPECT_FALSE(desktop().has_property(red, "_NET_WM_WINDOW_OPACITY"));
  EXPECT_TRUE(eventually([&] { return !desktop().above(red); }));
}

TEST_F(RulesOnX11, ARemovedRuleLeavesNewWindowsAlone) {
  TestClient program(desktop(), {"--window", "--title", "Seed", "--unmapped"});
  book_.replace_all({ProgramRule{.program_path = client_program(), .opacity = 40}});
  const xcb_window_t with_rule = program.open("With rule");
  ASSERT_TRUE(eventually([&] { return desktop().has_property(with_rule, "_NET_WM_WINDOW_OPACITY"); }));

  book_.replace_all({});
  const xcb_window_t without = program.open("Without rule");
  ASSERT_TRUE(eventually([&] { return heard(without); }));
  EXPECT_FALSE(desktop().has_property(without, "_NET_WM_WINDOW_OPACITY"));
  EXPECT_FALSE(desktop().above(without));
}

TEST_F(RulesOnX11, AfterARestartTheOpenWindowsGetTheRuleAgain) {
  const auto folder = std::filesystem::temp_directory_path() / ("tarnly-rules-x11-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  {
    RuleBook book;
    RulesStore store(book, folder / "rules.json", [](const std::string&) {});
    ASSERT_TRUE(store.put({.program_path = client_program(), .opacity = 70, .topmost = true}).ok());
  }
  TestClient program(desktop(), {"--window", "--title", "Open before start"});
  const xcb_window_t open = program.windows()[0];
  wait_managed(open);

  // A new process: empty engine state, the rules read back from the file.
  const auto backend = make_backend_for_display(desktop().display().c_str());
  WindowChanges state;
  RuleBook book;
  RulesStore store(book, folder / "rules.json", [](const std::string&) {});
  store.load();
  apply_rules_to_open_windows(*backend, state, book);
  EXPECT_EQ(desktop().property(open, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{0xB3B3B3B3});
  EXPECT_TRUE(desktop().above(open));
  restore_all(*backend, state);
  EXPECT_FALSE(desktop().has_property(open, "_NET_WM_WINDOW_OPACITY"));
  std::filesystem::remove_all(folder);
}

TEST_F(RulesOnX11, ALateWindowOfAHiddenProgramIsHiddenThenShownWithTheOthers) {
  TestClient program(desktop(), {"--window", "--title", "Early"});
  const xcb_window_t early = program.windows()[0];
  wait_managed(early);
  // Heard first: otherwise the watch, told of it late, would hide it as a late window of
  // the program hidden meanwhile, and the count below would be 0.
  ASSERT_TRUE(eventually([&] { return listed("Early") && heard(early); }));
  const auto hidden = hide_program_windows(*backend_, state_, client_program());
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(hidden.value(), 1U);

  const xcb_window_t late = program.open("Late");
  ASSERT_TRUE(eventually([&] {
    const auto list = list_hidden_windows(*backend_, state_);
    return list.ok() && list.value().size() == 2 && !desktop().viewable(late);
  })) << "the late window was not hidden";
  EXPECT_FALSE(listed("Late"));

  const auto shown = show_program_windows(*backend_, state_, client_program());
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value(), 2U);
  EXPECT_TRUE(desktop().viewable(early));
  EXPECT_TRUE(desktop().viewable(late));

  // Showing maps them again; that is not a new window, and a new one stays visible.
  const xcb_window_t marker = program.open("After showing");
  ASSERT_TRUE(eventually([&] { return heard(marker); }));
  EXPECT_TRUE(desktop().viewable(marker));
  EXPECT_TRUE(desktop().viewable(late));
  // Each was new once, when it first appeared.
  EXPECT_EQ(times_heard(late), 1U);
  EXPECT_EQ(times_heard(early), 1U);
}

TEST_F(RulesOnX11, DesktopFurnitureIsNotListed) {
  const std::vector<std::string> furniture{"DOCK",    "DESKTOP",    "TOOLBAR",       "MENU",  "SPLASH", "NOTIFICATION",
                                           "TOOLTIP", "POPUP_MENU", "DROPDOWN_MENU", "COMBO", "DND"};
  const std::vector<std::string> applications{"NORMAL", "DIALOG", "UTILITY"};
  std::vector<std::string> arguments;
  for (const auto& type : furniture)
    arguments.insert(arguments.end(), {"--window", "--title", "Type " + type, "--type", type});
  for (const auto& type : applications)
    arguments.insert(arguments.end(), {"--window", "--title", "Type " + type, "--type", type});
  TestClient client(desktop(), arguments);
  // Every window the manager takes on is in the client list; wait for all of them.
  for (const xcb_window_t window : client.windows()) wait_managed(window);
  for (const auto& type : applications) EXPECT_TRUE(listed("Type " + type)) << type;
  for (const auto& type : furniture) EXPECT_FALSE(listed("Type " + type)) << type;
}

TEST_F(RulesOnX11, AMaximisedXtermHiddenAndShownIsStillMaximised) {
  Process xterm({"/usr/bin/xterm", "-T", "Maximised xterm"}, desktop().environment(), false);
  WindowHandle window = 0;
  ASSERT_TRUE(eventually([&] {
    for (const WindowInfo& info : enumerate_windows(*backend_))
      if (info.title == "Maximised xterm") window = *parse_window_id(info.id);
    return window != 0;
  }));
  const auto xid = static_cast<xcb_window_t>(window);
  // Maximised the way a user does it, through the window manager.
  char id[16];
  std::snprintf(id, sizeof id, "0x%X", xid);
  const Process maximise({"/usr/bin/wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"},
                         desktop().environment(), false);
  ASSERT_TRUE(eventually([&] {
    return has_state(xid, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(xid, "_NET_WM_STATE_MAXIMIZED_HORZ");
  })) << "xterm did not start maximised";
  // On top as well: the whole state comes back, not only one part of it.
  ASSERT_TRUE(set_window_topmost(*backend_, state_, window, true).ok());

  ASSERT_TRUE(hide_window(*backend_, state_, window).ok());
  ASSERT_TRUE(eventually([&] { return !desktop().viewable(xid); }));
  ASSERT_TRUE(restore_hidden_window(*backend_, state_, window).ok());
  EXPECT_TRUE(eventually([&] {
    return desktop().viewable(xid) && has_state(xid, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           has_state(xid, "_NET_WM_STATE_MAXIMIZED_HORZ") && has_state(xid, "_NET_WM_STATE_ABOVE");
  })) << "xterm came back un-maximised";
}

}  // namespace
}  // namespace tarnly::engine::x11

// The X11 backend under the real engine and command surface, on private desktops (Xvfb,
// a window manager, picom) with windows of the test client: everything under openbox,
// the window commands under every window manager the tests know.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "client_process.hpp"
#include "commands/command_surface.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"
#include "engine/text.hpp"

namespace tarnly::engine::x11 {
namespace {

using commands::Answer;
using commands::CommandSurface;
using nlohmann::json;
using x11_testing::eventually;
using x11_testing::TestClient;
using x11_testing::WindowManager;
using x11_testing::XSession;
using namespace std::chrono_literals;

// The text form in which commands take and list a window; parse_window_id turns it back into the
// number.
std::string id_of(xcb_window_t window) { return format_window_id(window); }

// Copied into a std::string so that it compares directly with the text of an Answer.
std::string sentence(EngineError error) { return std::string(error_text(error)); }

// One desktop per window manager, started by the first test that needs it and ended
// with its test suite.
std::map<WindowManager, std::unique_ptr<XSession>>& desktops() {
  // Built at the first call and kept between tests, so tests of one suite that use the same
  // manager share a desktop. Windows left by an earlier test would therefore be visible to the
  // next one; each client ends with the test that made it.
  static std::map<WindowManager, std::unique_ptr<XSession>> started;
  return started;
}

// The lookup with [] puts an empty pointer in the map for a manager not seen yet, and the check
// below fills it. After a suite has cleared the map, the same path starts a fresh desktop for the
// next suite.
XSession& desktop_with(WindowManager manager) {
  auto& slot = desktops()[manager];
  if (!slot)
    slot =
        std::make_unique<XSession>(XSession::Options{.window_manager = true, .compositor = true, .manager = manager});
  return *slot;
}

// The desktop outlives a test, but the backend, the recorded changes and the command surface are
// made anew for each one, so no test sees what another has hidden, pinned or made translucent.
// Tests act through call() and call_on(), as a page would, and check the result through desktop(),
// which looks at the X server without going through the backend under test.
class X11BackendTest : public ::testing::Test {
 protected:
  // Plain TEST_F tests pass no manager and so run under openbox; WindowCommands hands in its
  // parameter.
  explicit X11BackendTest(WindowManager manager = WindowManager::openbox) : desktop_(&desktop_with(manager)) {}
  // GoogleTest runs this once after the last test of a suite, when the fixtures that point into
  // the map are gone. For the parameterised suite this means that the desktops of several managers
  // are up at the same time until its end.
  static void TearDownTestSuite() { desktops().clear(); }

  XSession& desktop() { return *desktop_; }
  WindowBackend& backend() { return *backend_; }

  // Commands without arguments are sent a JSON null, not an empty object.
  Answer call(std::string_view command, json args = nullptr) { return surface_.dispatch(command, args); }
  // The extra arguments are taken by value, so the id is added to a copy: {"opacity": 50} becomes
  // {"opacity": 50, "id": ...}.
  Answer call_on(std::string_view command, xcb_window_t window, json more = json::object()) {
    more["id"] = id_of(window);
    return call(command, more);
  }

  // Waits until the window manager has taken on every window of the client.
  void wait_managed(const std::vector<xcb_window_t>& windows) {
    // A fatal failure in a helper returns from the helper only; the calling test is marked as
    // failed but runs on.
    ASSERT_TRUE(eventually([&] {
      const auto managed = desktop().client_list();
      return std::all_of(windows.begin(), windows.end(), [&](xcb_window_t window) {
        return std::find(managed.begin(), managed.end(), window) != managed.end();
      });
    })) << "the window manager did not manage the test windows";
  }

  // Looks once and does not wait. Tests use it straight after a command to prove that the command
  // answered only when the manager had already followed.
  bool managed(xcb_window_t window) {
    const auto list = desktop().client_list();
    return std::find(list.begin(), list.end(), window) != list.end();
  }

  // The listed records of one process, in list order.
  std::vector<WindowInfo> listed_of(pid_t pid) {
    // Goes through the same enumeration as the list command, then keeps one process, because the
    // shared desktop may show windows of others too.
    std::vector<WindowInfo> windows = enumerate_windows(backend());
    std::erase_if(windows, [&](const WindowInfo& w) { return w.process_id != static_cast<std::uint32_t>(pid); });
    return windows;
  }

  // The order of these four members matters: the backend is opened on the display of desktop_, and
  // the surface keeps working with the backend and state_. Members are initialised in this order
  // and destroyed in reverse, so the surface goes first.
  XSession* desktop_;
  std::unique_ptr<WindowBackend> backend_ = make_backend_for_display(desktop_->display().c_str());
  // What the commands have changed so far. Tests hand this same object to restore_all to play the
  // exit of the program.
  WindowChanges state_;
  CommandSurface surface_{*backend_, state_, nullptr};
};

// The window commands under each window manager the tests know.
class WindowCommands : public X11BackendTest, public ::testing::WithParamInterface<WindowManager> {
 protected:
  // GetParam() is static and GoogleTest sets the parameter before it constructs the fixture, so it
  // can already be used to choose the desktop for the base class.
  WindowCommands() : X11BackendTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Managers, WindowCommands, ::testing::ValuesIn(x11_testing::all_window_managers),
                         [](const ::testing::TestParamInfo<WindowManager>& param_info) {
                           // Becomes the last part of the test name, where GoogleTest accepts only
                           // letters, digits and underscores and wants no two alike.
                           return std::string(x11_testing::name_of(param_info.param));
                         });

TEST_F(X11BackendTest, ListsTitledWindowsOfOtherProcessesSortedByTitle) {
  // 600 characters are more than the 511 that a listed title may have. Each is three bytes in
  // UTF-8, so a cut that counted bytes would keep far fewer and fail the comparison below.
  std::string long_title;
  for (int i = 0; i < 600; ++i) long_title += "字";
  // An option belongs to the --window before it, and windows() follows that order: w[0] is Beta,
  // w[3] the untitled one, w[4] the minimised one and w[6] the one with the long title. The
  // expectations below rely on these indices.
  TestClient client(desktop(), {"--window", "--title",        "Beta",                          //
                                "--window", "--title",        "alpha",                         //
                                "--window", "--title",        "中文窗口 測試",                 //
                                "--window",                                                    // untitled
                                "--window", "--title",        "Zed minimised", "--minimized",  //
                                "--window", "--latin1-title", "Café",                          // WM_NAME only
                                "--window", "--title",        long_title});
  const auto& w = client.windows();
  // Belongs to the test process itself, which is also the process the backend runs in, so the
  // listing must leave it out although it has a title.
  const xcb_window_t own = desktop().create_own_window("Own window of the tool");
  std::vector<xcb_window_t> all = w;
  all.push_back(own);
  wait_managed(all);
  // The ICCCM state values are 1 for normal and 3 for iconic. Without this check the test could
  // pass without a minimised window ever having been listed.
  ASSERT_EQ(desktop().wm_state(w[4]), 3U) << "the minimised window should be iconic";

  std::string cut_title;
  for (int i = 0; i < 511; ++i) cut_title += "字";
  // The order ignores case: by plain bytes "Beta" would come before "alpha", as B is 66 and a is
  // 97. The two Chinese titles come last, 中 (U+4E2D) before 字 (U+5B57).
  const std::vector<std::pair<xcb_window_t, std::string>> expected{
      {w[1], "alpha"},         {w[0], "Beta"},          {w[5], "Café"},
      {w[4], "Zed minimised"}, {w[2], "中文窗口 測試"}, {w[6], cut_title},
  };
  // Listed program paths are in lower case, so the expected one is lowered in the same way.
  const std::string path = text::to_lower(x11_testing::test_client_path());
  const Answer answer = call("list_windows");
  ASSERT_TRUE(answer.ok()) << answer.text();
  std::vector<std::pair<xcb_window_t, std::string>> got;
  // The two checks on ids come before the filter by process: the own window has another process id
  // and would be skipped before it was checked.
  for (const auto& record : answer.value()) {
    EXPECT_NE(record["id"], id_of(own)) << "own windows are never listed";
    EXPECT_NE(record["id"], id_of(w[3])) << "untitled windows are not listed";
    if (record["process_id"] != client.pid()) continue;
    EXPECT_EQ(record["program_path"], path);
    EXPECT_EQ(record["is_topmost"], false);
    // Reading the id back from its text also proves that format_window_id and parse_window_id
    // agree.
    got.emplace_back(static_cast<xcb_window_t>(*parse_window_id(record["id"].get<std::string>())),
                     record["title"].get<std::string>());
  }
  // One comparison covers the set of windows, their titles and their order.
  EXPECT_EQ(got, expected);

  // The untitled window is still described, under the engine's placeholder title.
  const auto described = describe_window(backend(), w[3]);
  ASSERT_TRUE(described.ok());
  EXPECT_EQ(described.value().title, "（无标题窗口）");
  EXPECT_EQ(described.value().process_id, static_cast<std::uint32_t>(client.pid()));
}

TEST_F(X11BackendTest, EnumerationFollowsTheStackingOrderTopFirst) {
  TestClient client(desktop(),
                    {"--window", "--title", "Bottom", "--window", "--title", "Middle", "--window", "--title", "Top"});
  const auto& w = client.windows();
  wait_managed(w);
  // Activating raises: after this the first window must be at the top of the stack.
  backend().show_window(w[0], ShowCommand::restore);
  // The raise is requested from the window manager, which acts in its own time, so the stack is
  // read only after the activation has arrived.
  ASSERT_TRUE(eventually([&] { return desktop().active_window() == w[0]; }));

  // Keeps the windows of this test and their relative order; anything else on the shared desktop
  // would upset the comparison.
  const auto ours = [&](std::vector<xcb_window_t> windows) {
    std::erase_if(windows, [&](xcb_window_t window) { return std::find(w.begin(), w.end(), window) == w.end(); });
    return windows;
  };
  // Declared outside the wait so that the checks after it see the two lists of the last attempt,
  // read one right after the other.
  std::vector<xcb_window_t> order;
  std::vector<xcb_window_t> stacking;
  const bool raised = eventually([&] {
    order.clear();
    for (const WindowFacts& facts : backend().top_level_windows())
      order.push_back(static_cast<xcb_window_t>(facts.handle));
    order = ours(order);
    stacking = ours(desktop().property(desktop().root(), "_NET_CLIENT_LIST_STACKING"));
    // _NET_CLIENT_LIST_STACKING runs from bottom to top, while the backend lists from the top. A
    // property of Middle, Top, Bottom is turned into Bottom, Top, Middle.
    std::reverse(stacking.begin(), stacking.end());
    return !order.empty() && order.front() == w[0];
  });
  EXPECT_TRUE(raised) << "the activated window should come first";
  EXPECT_EQ(order, stacking) << "top of the stack first";
  EXPECT_EQ(order.size(), 3U);
}

TEST_F(X11BackendTest, OpacityBlendsOnScreenAndIsRestoredExactly) {
  // The red window is asked for well inside the blue backdrop, so that blue shows through when it
  // becomes translucent. The third window, with a preset opacity, is asked for clear of the red
  // one and serves the restore checks at the end.
  TestClient client(desktop(),
                    {"--window", "--title", "Backdrop", "--color",   "0000FF",   "--geometry", "0,0,640,480",
                     "--window", "--title", "Red",      "--color",   "FF0000",   "--geometry", "200,150,200,150",
                     "--window", "--title", "Preset",   "--opacity", "12345678", "--geometry", "520,20,80,60"});
  const auto& w = client.windows();
  wait_managed(w);
  const xcb_window_t red = w[1];
  const xcb_window_t preset = w[2];
  // Activation raises the red window over the backdrop whatever order the manager mapped them in.
  backend().show_window(red, ShowCommand::restore);
  ASSERT_TRUE(eventually([&] { return desktop().active_window() == red; }));
  // Waits until the middle of the red window has about this colour. The offsets 100 and 75 are
  // half of its 200 by 150 size. Position and pixel are read again at each attempt, as the manager
  // decides the place and the compositor paints later; a difference of up to 8 per channel is
  // allowed.
  const auto near = [&](int r, int g, int b) {
    return eventually([&] {
      const auto [x, y] = desktop().position(red);
      const x11_testing::Rgb pixel = desktop().pixel(x + 100, y + 75);
      return std::abs(pixel.red - r) <= 8 && std::abs(pixel.green - g) <= 8 && std::abs(pixel.blue - b) <= 8;
    });
  };
  // Proves that the sampled point really shows the red window before any blending is judged.
  ASSERT_TRUE(near(255, 0, 0)) << "the red window is not on screen";

  ASSERT_TRUE(call_on("set_window_opacity", red, {{"opacity", 50}}).ok());
  // 50 % of 255 is 127.5, rounded to 128 or 0x80, and that byte is repeated through the 32-bit
  // value.
  EXPECT_EQ(desktop().property(red, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{0x80808080});
  // With alpha 128 of 255, red keeps 128 and the blue behind it adds the remaining 127.
  EXPECT_TRUE(near(128, 0, 127)) << "red at 50 % over blue";

  // A second change keeps the first saved state; one restore goes back to the start.
  ASSERT_TRUE(call_on("set_window_opacity", red, {{"opacity", 80}}).ok());
  // 80 % of 255 is 204, which is 0xCC.
  EXPECT_EQ(desktop().property(red, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{0xCCCCCCCC});
  ASSERT_TRUE(call_on("restore_window_opacity", red).ok());
  EXPECT_FALSE(desktop().has_property(red, "_NET_WM_WINDOW_OPACITY")) << "not layered before, so no property after";
  EXPECT_TRUE(near(255, 0, 0)) << "opaque again";

  // A window that had its own opacity gets that exact 32-bit value back.
  EXPECT_EQ(backend().read_opacity(preset).opacity, WindowOpacity{.alpha = 0x12345678});
  // Full opacity is written as a value and does not remove the property, so the restore has a real
  // change to undo.
  ASSERT_TRUE(call_on("set_window_opacity", preset, {{"opacity", 100}}).ok());
  EXPECT_EQ(desktop().property(preset, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{0xFFFFFFFF});
  ASSERT_TRUE(call_on("restore_window_opacity", preset).ok());
  EXPECT_EQ(desktop().property(preset, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{0x12345678});

  // The restore above also dropped the saved state, so a second one finds nothing to put back and
  // says so.
  EXPECT_EQ(call_on("restore_window_opacity", preset).text(), sentence(EngineError::window_not_modified));
}

TEST_F(X11BackendTest, WindowCallsReportFailureOnAVanishedWindow) {
  TestClient client(desktop(), {"--window", "--title", "Short-lived"});
  const xcb_window_t window = client.windows()[0];
  wait_managed({window});
  client.destroy(window);
  // The id is well formed but the server no longer knows it. Each backend call has to report that
  // in its own return value, and the two commands at the end have to turn it into the sentence
  // about a closed window.
  EXPECT_FALSE(backend().read_opacity(window).exists);
  EXPECT_EQ(backend().set_opacity(window, 128, std::nullopt), OpacityChange::refused);
  EXPECT_FALSE(backend().put_back_opacity(window, WindowOpacity{}));
  EXPECT_FALSE(backend().describe(window));
  EXPECT_FALSE(backend().set_topmost(window, true));
  EXPECT_EQ(call_on("set_window_opacity", window, {{"opacity", 50}}).text(), sentence(EngineError::window_closed));
  EXPECT_EQ(call_on("set_window_topmost", window, {{"topmost", true}}).text(), sentence(EngineError::window_closed));
}

TEST_P(WindowCommands, PinUnpinAndRestoreAllPutBackTheOriginalStates) {
  TestClient client(desktop(), {"--window", "--title", "Plain", "--window", "--title", "Pinned", "--above"});
  const xcb_window_t plain = client.windows()[0];
  const xcb_window_t pinned = client.windows()[1];
  wait_managed({plain, pinned});
  // The --above state has to be in force before the first command, because the unpin further down
  // saves it as the original state to go back to.
  ASSERT_TRUE(eventually([&] { return desktop().above(pinned); }));

  ASSERT_TRUE(call_on("set_window_topmost", plain, {{"topmost", true}}).ok());
  // Checked without waiting: the command may answer only when the state is really set.
  EXPECT_TRUE(desktop().above(plain));
  const auto records = listed_of(client.pid());
  ASSERT_EQ(records.size(), 2U);
  EXPECT_TRUE(records[0].is_topmost && records[1].is_topmost);

  // The opposite change to the one on the first window: here the original state is pinned, so
  // undoing it means pinning again.
  ASSERT_TRUE(call_on("set_window_topmost", pinned, {{"topmost", false}}).ok());
  EXPECT_FALSE(desktop().above(pinned));
  ASSERT_TRUE(call_on("set_window_opacity", plain, {{"opacity", 60}}).ok());
  // Hidden while unpinned: the exit must show it again and pin it as it was at first.
  ASSERT_TRUE(call_on("hide_window", pinned).ok());

  // One call has to undo changes of three kinds on two windows: the pin and opacity of the first,
  // and the hide and unpin of the second.
  restore_all(backend(), state_);
  EXPECT_FALSE(desktop().above(plain));
  EXPECT_FALSE(desktop().has_property(plain, "_NET_WM_WINDOW_OPACITY"));
  EXPECT_TRUE(managed(pinned));
  EXPECT_TRUE(desktop().viewable(pinned));
  EXPECT_TRUE(desktop().above(pinned));
}

// Pinned, hidden and shown again (one window or its program's), a window is still ours
// to unpin, and the exit unpins it if the page did not.
TEST_P(WindowCommands, APinnedWindowHiddenAndShownCanStillBeUnpinned) {
  // Two ways to hide and show, each with two ways to lose the pin, give four cases.
  const struct {
    std::string name;
    bool by_program;
    bool unpin;  // by the page; otherwise only the exit does
  } cases[] = {
      {"one window, unpinned", false, true},
      {"one window, at exit", false, false},
      {"its program, unpinned", true, true},
      {"its program, at exit", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client lives for one round only. All rounds run the same program, so a client left from
    // an earlier round would raise the counts of 1 expected from the program-wide commands.
    TestClient client(desktop(), {"--window", "--title", "Pinned " + c.name});
    const xcb_window_t window = client.windows()[0];
    const std::string path = x11_testing::test_client_path();
    wait_managed({window});
    ASSERT_TRUE(call_on("set_window_topmost", window, {{"topmost", true}}).ok());
    ASSERT_TRUE(desktop().above(window));
    if (c.by_program) {
      // The value of the program-wide commands is the number of windows they acted on.
      ASSERT_EQ(call("hide_program_windows", {{"programPath", path}}).value(), 1);
      ASSERT_EQ(call("show_program_windows", {{"programPath", path}}).value(), 1);
    } else {
      ASSERT_TRUE(call_on("hide_window", window).ok());
      ASSERT_TRUE(call_on("restore_hidden_window", window).ok());
    }
    // The pin is tested only once the manager has taken the window back, as it is the manager that
    // keeps a window on top.
    ASSERT_TRUE(managed(window));
    EXPECT_TRUE(desktop().above(window)) << "still pinned after the show";
    // The listing must agree with the manager, since a page that saw the window as unpinned would
    // not offer to unpin it.
    const auto listed = listed_of(client.pid());
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_TRUE(listed[0].is_topmost);

    if (c.unpin) {
      const Answer unpinned = call_on("set_window_topmost", window, {{"topmost", false}});
      EXPECT_TRUE(unpinned.ok()) << unpinned.text();
      EXPECT_FALSE(desktop().above(window));
      EXPECT_FALSE(listed_of(client.pid())[0].is_topmost);
    }
    // Runs in the unpinned cases too, where it must not bring the pin back. It also leaves state_
    // with nothing in force for the next round.
    restore_all(backend(), state_);
    EXPECT_FALSE(desktop().above(window)) << "not on top after the exit, as before the pin";
    EXPECT_TRUE(desktop().viewable(window));
  }
}

TEST_P(WindowCommands, HideWithdrawsAndShowMapsUnminimisesActivatesAndKeepsOnTop) {
  TestClient client(desktop(), {"--window", "--title", "Keeper", "--window", "--title", "Minnie", "--minimized",
                                "--window", "--title", "Other"});
  const xcb_window_t keeper = client.windows()[0];
  const xcb_window_t minnie = client.windows()[1];
  wait_managed(client.windows());
  // Pinned before the hide, so that the hidden record carries the pin and the show has something
  // to put back.
  ASSERT_TRUE(call_on("set_window_topmost", keeper, {{"topmost", true}}).ok());

  for (const xcb_window_t window : {keeper, minnie}) {
    SCOPED_TRACE(id_of(window));
    // Hiding withdraws the window: it leaves the manager's list and the engine's listing at once,
    // yet its program goes on running. A second hide of the same window is refused.
    ASSERT_TRUE(call_on("hide_window", window).ok());
    EXPECT_FALSE(managed(window)) << "gone from the window manager's client list";
    const auto listed = listed_of(client.pid());
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const WindowInfo& w) { return w.id == id_of(window); }));
    EXPECT_TRUE(client.alive());
    EXPECT_EQ(call_on("hide_window", window).text(), sentence(EngineError::closed_or_hidden));
  }
  const Answer hidden = call("list_hidden_windows");
  ASSERT_TRUE(hidden.ok());
  // Keeper comes before Minnie both by title and by the order of hiding.
  ASSERT_EQ(hidden.value().size(), 2U);
  EXPECT_EQ(hidden.value()[0]["title"], "Keeper");
  EXPECT_EQ(hidden.value()[0]["is_topmost"], true);
  EXPECT_EQ(hidden.value()[1]["title"], "Minnie");

  for (const xcb_window_t window : {keeper, minnie}) {
    SCOPED_TRACE(id_of(window));
    ASSERT_TRUE(call_on("restore_hidden_window", window).ok());
    EXPECT_TRUE(managed(window));
    // Mapping and activation are waited for, while membership in the client list must hold as soon
    // as the command answers.
    EXPECT_TRUE(eventually([&] { return desktop().viewable(window); })) << "mapped";
    // 1 is the normal state. For Minnie this is a real change, as she was minimised when she was
    // hidden.
    EXPECT_EQ(desktop().wm_state(window), 1U) << "normal, not minimised";
    EXPECT_TRUE(eventually([&] { return desktop().active_window() == window; })) << "active";
  }
  EXPECT_TRUE(desktop().above(keeper)) << "on top again, as when it was hidden";
  EXPECT_FALSE(desktop().above(minnie));
  // The mark that the hide left on the client's window must go with the show.
  EXPECT_FALSE(desktop().has_property(keeper, "_TARNLY_HIDDEN_BY"));
  EXPECT_EQ(call("list_hidden_windows").value().size(), 0U);
}

TEST_P(WindowCommands, ProgramWideHideAndShowCoverTwoProcessesOfOneProgram) {
  // The last --window has no title. It is not listed, so the program-wide hide must pass it over
  // and the count stays at 3, not 4.
  TestClient first(desktop(), {"--window", "--title", "One A", "--window", "--title", "One B", "--window"});
  TestClient second(desktop(), {"--window", "--title", "Two A"});
  wait_managed(first.windows());
  wait_managed(second.windows());
  std::string upper = x11_testing::test_client_path();
  // Raises ASCII letters only, a (97) to A (65), and leaves other bytes alone, so a path with
  // UTF-8 characters stays valid. The upper-case path must still match the program.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });

  const Answer hidden = call("hide_program_windows", {{"programPath", upper}});
  ASSERT_TRUE(hidden.ok()) << hidden.text();
  EXPECT_EQ(hidden.value(), 3) << "the titled windows of both processes";
  // The answer comes once the manager has let every one of them go, not only the first.
  for (const xcb_window_t window : {first.windows()[0], first.windows()[1], second.windows()[0]})
    EXPECT_FALSE(managed(window)) << id_of(window);
  EXPECT_TRUE(managed(first.windows()[2])) << "the untitled window is not listed, so not hidden";
  // Hidden windows are no longer listed, so a repeat finds none; this counts as success with 0,
  // not as an error.
  EXPECT_EQ(call("hide_program_windows", {{"programPath", upper}}).value(), 0);
  EXPECT_TRUE(first.alive() && second.alive());
  // The repeat has not added the windows a second time.
  EXPECT_EQ(call("list_hidden_windows").value().size(), 3U);

  const Answer shown = call("show_program_windows", {{"programPath", x11_testing::test_client_path()}});
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value(), 3);
  for (const xcb_window_t window : {first.windows()[0], first.windows()[1], second.windows()[0]})
    EXPECT_TRUE(managed(window)) << id_of(window);
}

// A program whose file a package upgrade replaced runs from a deleted image; it is
// still that program for listing, hotkeys and hide-by-program.
TEST_F(X11BackendTest, AProgramReplacedOnDiskKeepsItsPath) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("tarnly-upgrade-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Case {
    std::string name;
    bool replaced;
  };
  // Linux adds " (deleted)" to the target of /proc/<pid>/exe once the file is gone. The first case
  // needs that ending removed; the second is a program whose real name ends that way and must keep
  // it.
  for (const Case& c : {Case{"client", true}, Case{"client (deleted)", false}}) {
    const fs::path program = folder / c.name;
    fs::copy_file(x11_testing::test_client_path(), program, fs::copy_options::overwrite_existing);
    x11_testing::Process process({program.string(), "--window", "--title", "Upgraded " + c.name},
                                 desktop().environment(), true);
    std::vector<xcb_window_t> windows;
    // The client prints one hexadecimal window id per line and then "ready". The loop also ends
    // when the output does, and the count below then fails.
    for (auto line = process.read_line(); line && *line != "ready"; line = process.read_line())
      windows.push_back(static_cast<xcb_window_t>(std::stoul(*line, nullptr, 16)));
    ASSERT_EQ(windows.size(), 1U) << c.name;
    wait_managed(windows);
    if (c.replaced) {
      // As a package manager does: the new file is renamed over the running one.
      const fs::path next = folder / (c.name + ".new");
      // Copied beside the program first, because Linux refuses to write into a file that is being
      // executed. The rename then gives the name to the new file while the process keeps running
      // from the old one.
      fs::copy_file(x11_testing::test_client_path(), next, fs::copy_options::overwrite_existing);
      fs::rename(next, program);
    }

    const std::string path = text::to_lower(program.string());
    // The backend gives the path with its case kept; the listing below gives it in lower case.
    EXPECT_EQ(backend().process_executable_path(static_cast<std::uint32_t>(process.pid())), program.string());
    const auto listed = listed_of(process.pid());
    ASSERT_EQ(listed.size(), 1U) << c.name;
    EXPECT_EQ(listed[0].program_path, path);
    const Answer hidden = call("hide_program_windows", {{"programPath", program.string()}});
    ASSERT_TRUE(hidden.ok()) << hidden.text();
    EXPECT_EQ(hidden.value(), 1) << c.name;
    EXPECT_EQ(call("show_program_windows", {{"programPath", program.string()}}).value(), 1) << c.name;
  }
  fs::remove_all(folder);
}

TEST_F(X11BackendTest, AWindowClosedWhileHiddenIsDropped) {
  // Two windows show the two ways in which a death while hidden is noticed: the first by listing
  // the hidden windows, the second by the restore itself.
  TestClient client(desktop(), {"--window", "--title", "Doomed"});
  const xcb_window_t doomed = client.windows()[0];
  wait_managed({doomed});
  ASSERT_TRUE(call_on("hide_window", doomed).ok());
  client.destroy(doomed);
  // The listing drops the dead record, so the restore after it no longer knows the window.
  EXPECT_EQ(call("list_hidden_windows").value().size(), 0U);
  EXPECT_EQ(call_on("restore_hidden_window", doomed).text(), sentence(EngineError::not_in_hidden_list));

  TestClient again(desktop(), {"--window", "--title", "Doomed too"});
  const xcb_window_t window = again.windows()[0];
  wait_managed({window});
  ASSERT_TRUE(call_on("hide_window", window).ok());
  again.destroy(window);
  // With no listing in between, the restore finds the window gone, says so once and drops the
  // record; the next line gets the other answer.
  EXPECT_EQ(call_on("restore_hidden_window", window).text(), sentence(EngineError::hidden_window_closed));
  EXPECT_EQ(call_on("restore_hidden_window", window).text(), sentence(EngineError::not_in_hidden_list));
}

TEST_F(X11BackendTest, AReusedIdIsTakenForAVanishedWindow) {
  // Held in an optional so that reset() can end the client, and with it free its ids, in the
  // middle of the test.
  std::optional<TestClient> first(std::in_place, desktop(), std::vector<std::string>{"--window", "--title", "First"});
  const xcb_window_t window = first->windows()[0];
  wait_managed({window});
  ASSERT_TRUE(call_on("hide_window", window).ok());
  first.reset();
  // The id can be given out again only after the server has removed the old client's windows.
  ASSERT_TRUE(eventually([&] { return !desktop().exists(window); }));

  // The server gives the next client the freed slot, so its first window gets the same id.
  TestClient second(desktop(), {"--window", "--title", "Second", "--unmapped"});
  // Without the same id the remaining checks would pass without testing anything.
  ASSERT_EQ(second.windows()[0], window) << "the X server did not reuse the id; the case cannot be staged";
  EXPECT_EQ(call("list_hidden_windows").value().size(), 0U);
  EXPECT_EQ(call_on("restore_hidden_window", window).text(), sentence(EngineError::not_in_hidden_list));
  // The second window was created unmapped, so it could be visible here only if the restore had
  // taken it for the hidden one.
  EXPECT_FALSE(desktop().viewable(window)) << "the new window was not shown";
  EXPECT_FALSE(managed(window));
}

TEST_F(X11BackendTest, RestoreOfAReusedIdLeavesTheNewWindowAlone) {
  std::optional<TestClient> first(std::in_place, desktop(), std::vector<std::string>{"--window", "--title", "First"});
  const xcb_window_t window = first->windows()[0];
  wait_managed({window});
  // The same staging as in the test above, but without listing the hidden windows. The restore
  // must see by itself that the id now belongs to another window, and therefore answers "closed"
  // instead of "not in the list".
  ASSERT_TRUE(call_on("hide_window", window).ok());
  first.reset();
  ASSERT_TRUE(eventually([&] { return !desktop().exists(window); }));
  TestClient second(desktop(), {"--window", "--title", "Second", "--unmapped"});
  ASSERT_EQ(second.windows()[0], window) << "the X server did not reuse the id; the case cannot be staged";
  EXPECT_EQ(call_on("restore_hidden_window", window).text(), sentence(EngineError::hidden_window_closed));
  EXPECT_FALSE(desktop().viewable(window));
}

TEST_F(X11BackendTest, ConcurrentCallersShareTheConnectionSafely) {
  TestClient client(desktop(), {"--window", "--title", "Busy", "--count", "5"});
  wait_managed(client.windows());
  // Written by both threads, hence atomic.
  std::atomic<bool> failed = false;
  // Reads through the same backend as the changes below. A reply that went to the wrong caller
  // would show as a listing without exactly five windows.
  std::thread lister([&] {
    for (int i = 0; i < 30; ++i) {
      if (listed_of(client.pid()).size() != 5) failed = true;
    }
  });
  for (int i = 0; i < 30; ++i) {
    // The index i % 5 visits each of the five windows six times, with opacities from 20 to 49.
    if (!call_on("set_window_opacity", client.windows()[static_cast<std::size_t>(i % 5)], {{"opacity", 20 + i}}).ok())
      failed = true;
  }
  // Joined before the flag is read and before the restore, so that nothing else uses the backend
  // by then.
  lister.join();
  EXPECT_FALSE(failed);
  // Six changes per window must still count as one saved state, which is that of having no opacity
  // property.
  restore_all(backend(), state_);
  for (const xcb_window_t window : client.windows())
    EXPECT_FALSE(desktop().has_property(window, "_NET_WM_WINDOW_OPACITY"));
}

// ---- sessions that give no control ----

TEST(X11Unavailable, WithoutAWindowManagerCommandsFailWithTheReason) {
  // A session of its own, as the shared desktops all have a manager and a compositor.
  XSession bare({.window_manager = false, .compositor = false});
  const auto backend = make_backend_for_display(bare.display().c_str());
  const std::string reason = backend->abilities().unavailable_reason;
  EXPECT_NE(reason.find("window manager"), std::string::npos) << reason;
  WindowChanges state;
  CommandSurface surface(*backend, state, nullptr);
  // The id "1" names no window here, yet the answer is the missing manager: that is checked before
  // the arguments are.
  for (const char* command : {"list_windows", "hide_window"}) {
    const Answer answer = surface.dispatch(command, {{"id", "1"}});
    EXPECT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.text(), reason) << command;
  }
}

// The manager's check window is remembered between commands; a manager that has gone
// (its window destroyed, the root's property left behind) or was replaced is noticed.
TEST(X11Unavailable, AWindowManagerThatGoesIsNoticedAtTheNextCommand) {
  XSession bare({.window_manager = false, .compositor = false});
  // A connection of the test's own that plays the window manager. The backend watches from another
  // connection, as with a real one.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(bare.display().c_str(), nullptr),
                                                                       &xcb_disconnect);
  ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
  const xcb_atom_t check = bare.atom("_NET_SUPPORTING_WM_CHECK");
  // A round trip. The server handles the requests of one connection in order, so once this reply
  // is here the changes before it are in force and the backend can see them.
  const auto sync = [&] { std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr)); };
  const auto name = [&](xcb_window_t window, xcb_window_t value) {
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, window, check, XCB_ATOM_WINDOW, 32, 1, &value);
  };
  // By the EWMH convention a manager is present when the root names a check window and that window
  // names itself. The window can be tiny and unmapped, as only its property counts.
  const auto pretend_manager = [&] {
    const xcb_window_t window = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, bare.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    name(window, window);
    name(bare.root(), window);
    sync();
    return window;
  };
  const auto backend = make_backend_for_display(bare.display().c_str());

  const xcb_window_t first = pretend_manager();
  EXPECT_EQ(backend->abilities().unavailable_reason, "");
  EXPECT_EQ(backend->abilities().unavailable_reason, "") << "the remembered manager is still there";
  // Only the window goes. The root still holds its id, just as after a manager that crashed.
  xcb_destroy_window(c.get(), first);
  sync();
  EXPECT_NE(backend->abilities().unavailable_reason.find("window manager"), std::string::npos) << "a stale property";

  const xcb_window_t second = pretend_manager();
  EXPECT_EQ(backend->abilities().unavailable_reason, "");
  // The second window is still alive and names itself, but the root now points to the third. A
  // backend that looked only at the remembered window would miss the change, so the root has to be
  // read again.
  const xcb_window_t third = pretend_manager();
  xcb_delete_property(c.get(), third, check);
  sync();
  EXPECT_NE(backend->abilities().unavailable_reason.find("window manager"), std::string::npos)
      << "the root names a window that does not name itself back";
  // Naming itself again makes the third window valid, and the backend has to recover without being
  // made anew.
  name(third, third);
  sync();
  EXPECT_EQ(backend->abilities().unavailable_reason, "");
  xcb_destroy_window(c.get(), second);
  xcb_destroy_window(c.get(), third);
  sync();
}

TEST(X11Unavailable, WithoutACompositorOpacityIsRefusedAndNothingChanges) {
  XSession plain({.window_manager = true, .compositor = false});
  const auto backend = make_backend_for_display(plain.display().c_str());
  WindowChanges state;
  CommandSurface surface(*backend, state, nullptr);
  TestClient client(plain, {"--window", "--title", "Uncomposited"});
  const xcb_window_t window = client.windows()[0];
  // The same wait as in wait_managed, which belongs to the fixture that this test does without.
  ASSERT_TRUE(eventually([&] {
    const auto managed = plain.client_list();
    return std::find(managed.begin(), managed.end(), window) != managed.end();
  }));
  const Answer answer = surface.dispatch("set_window_opacity", {{"id", id_of(window)}, {"opacity", 50}});
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(answer.text(), sentence(EngineError::no_compositor));
  // The refusal has to come before anything is written to the window.
  EXPECT_FALSE(plain.has_property(window, "_NET_WM_WINDOW_OPACITY"));
  // The other commands still work.
  EXPECT_TRUE(surface.dispatch("set_window_topmost", {{"id", id_of(window)}, {"topmost", true}}).ok());
  // Takes the pin back while the client and the desktop are still there.
  restore_all(*backend, state);
}

TEST(X11Unavailable, WithoutADisplayTheReasonSaysWhy) {
  struct Case {
    const char* wayland_display;
    std::string_view expected;
  };
  for (const Case& c : {Case{nullptr, "No X11 display"}, Case{"wayland-0", "Wayland"}}) {
    const char* previous = std::getenv("WAYLAND_DISPLAY");
    // The value is copied because a later setenv may invalidate the pointer from getenv. The
    // pointer itself then serves only to tell "was set" from "was not set", so that an unset
    // variable is not put back as an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const std::string saved_session = session != nullptr ? session : "";
    // Removed in both cases so that the session running the tests does not influence the reason;
    // WAYLAND_DISPLAY alone makes the difference.
    unsetenv("XDG_SESSION_TYPE");
    if (c.wayland_display != nullptr) {
      setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    // An unused display number far above what test servers take.
    const auto backend = make_backend_for_display(":65001");
    // Put back before the first check, so a failing one cannot leave the environment changed. The
    // reason expected below must therefore have been settled while the backend was made.
    if (previous != nullptr) {
      setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    if (session != nullptr) setenv("XDG_SESSION_TYPE", saved_session.c_str(), 1);

    EXPECT_NE(backend->abilities().unavailable_reason.find(c.expected), std::string::npos)
        << backend->abilities().unavailable_reason;
    // Without a connection the queries give empty answers, and a command passes on the reason in
    // place of a list.
    EXPECT_TRUE(backend->top_level_windows().empty());
    EXPECT_FALSE(backend->is_window(1));
    WindowChanges state;
    CommandSurface surface(*backend, state, nullptr);
    EXPECT_EQ(surface.dispatch("list_windows", nullptr).text(), backend->abilities().unavailable_reason);
  }
}

}  // namespace
}  // namespace tarnly::engine::x11

// The app core on the in-memory desktop, as each shell runs it: started, the page's
// commands change three windows and a hotkey is grabbed, then each way the app is asked
// to end. Every window is put back before any service stops (the updater may wait for
// the network; an undo that waits for it may never come).
#include "app/app_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/window_id.hpp"
#include "fake_desktop.hpp"
#include "queued_loop.hpp"

namespace tarnly::app {
namespace {

using nlohmann::json;
using testing::FakeDesktop;
using testing::FakeWindow;
using testing::QueuedLoop;

// What happened, in order, from any thread.
class Events {
 public:
  void add(std::string event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> all() {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A shell's key grabs; going, they say so.
class RecordingGrabs final : public host::KeyGrabs {
 public:
  explicit RecordingGrabs(Events& events) : events_(events) {}
  ~RecordingGrabs() override { events_.add("key grabs released"); }
  Result<Done> register_accelerator(std::string_view) override { return Done{}; }
  Result<Done> unregister_accelerator(std::string_view) override { return Done{}; }

 private:
  Events& events_;
};

// Stands for the services behind the bridge: all of them stop in one step.
class RecordingService final : public host::Service {
 public:
  static const std::array<host::Operation<RecordingService>, 0> operations;
  explicit RecordingService(Events& events) : events_(events) {}
  void shut_down() override { events_.add("services stopped"); }

 private:
  Events& events_;
};
const std::array<host::Operation<RecordingService>, 0> RecordingService::operations{};

void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Each run keeps its journal and rules file in a folder of its own.
class AppExit : public ::testing::TestWithParam<std::string> {
 protected:
  AppExit() {
    std::string row = GetParam();
    std::replace(row.begin(), row.end(), ' ', '-');
    folder_ = std::filesystem::temp_directory_path() / ("tarnly-app-core-" + row);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "APPDATA"})
      set_variable(name, folder_.string());

    auto desktop = std::make_unique<FakeDesktop>();
    desktop_ = desktop.get();
    translucent_ = desktop_->add(FakeWindow{.title = u"Translucent"});
    pinned_ = desktop_->add(FakeWindow{.title = u"Pinned", .process_id = 101});
    hidden_ = desktop_->add(FakeWindow{.title = u"Hidden", .process_id = 102});
    desktop_->changed = [this](engine::WindowHandle window) {
      if (exiting_) events_.add("window " + engine::format_window_id(window) + " changed");
    };

    core_.emplace(Port{
        .loop = loop_,
        .backend = std::move(desktop),
        .page_origin = "https://app.tarnly.invalid",
        .page_events = [this](std::string_view event,
                              const json& payload) { page_events_.add(std::string(event) + " " + payload.dump()); },
        .set_window_title = [](const std::string&) { return false; },
        .quit = [this] { loop_ended_ = true; },
        .open_key_grabs =
            [this](host::HotkeyService& hotkeys) { hotkeys.attach(std::make_unique<RecordingGrabs>(events_)); },
        .close_loop = [] {},
        .release_page = [] {},
    });
    core_->bridge().add_service(recorder_);
  }
  ~AppExit() override {
    core_.reset();
    std::filesystem::remove_all(folder_);
  }

  // One page call through the bridge, answered.
  host::Answer call(const std::string& command, const json& args) {
    std::optional<host::Answer> answer;
    core_->bridge().route(true, command, args, [&](host::Answer got) { answer = std::move(got); });
    EXPECT_TRUE(loop_.run_until([&] { return answer.has_value(); })) << command;
    return answer.value_or(Failure{"no answer"});
  }

  // What each shell does once its loop has ended.
  void run_loop_to_its_end() {
    ASSERT_TRUE(loop_.run_until([&] { return loop_ended_; }));
    core_->exit();
  }

  std::filesystem::path folder_;
  Events events_;
  Events page_events_;
  QueuedLoop loop_;
  FakeDesktop* desktop_ = nullptr;
  engine::WindowHandle translucent_ = 0, pinned_ = 0, hidden_ = 0;
  bool loop_ended_ = false;
  bool exiting_ = false;
  RecordingService recorder_{events_};
  std::optional<AppCore> core_;
};

TEST_P(AppExit, EveryWindowIsPutBackBeforeAnyServiceStops) {
  core_->start();
  ASSERT_TRUE(call("set_window_opacity", {{"id", engine::format_window_id(translucent_)}, {"opacity", 128}}));
  ASSERT_TRUE(call("set_window_topmost", {{"id", engine::format_window_id(pinned_)}, {"topmost", true}}));
  ASSERT_TRUE(call("hide_window", {{"id", engine::format_window_id(hidden_)}}));
  ASSERT_TRUE(call("shell:global_shortcut.register", {{"shortcut", "Ctrl+Alt+H"}}));
  ASSERT_TRUE(desktop_->at(translucent_).opacity.has_value());
  ASSERT_TRUE(desktop_->at(pinned_).topmost);
  ASSERT_FALSE(desktop_->at(hidden_).visible);
  exiting_ = true;

  const std::string& trigger = GetParam();
  if (trigger == "tray quit") {
    // The tray's menu item runs on the event loop.
    loop_.post([this] { core_->quit(); });
    run_loop_to_its_end();
  } else if (trigger == "session end") {
    // The session ends when the handler returns: the exit runs in it, then the loop ends.
    loop_.post([this] {
      core_->exit();
      core_->quit();
    });
    run_loop_to_its_end();
  } else if (trigger == "signal") {
    // A termination request arrives on a thread of its own and reaches the loop.
    std::thread([this] { loop_.post([this] { core_->quit(); }); }).join();
    run_loop_to_its_end();
  } else {
    FAIL() << "no such trigger: " << trigger;
  }

  EXPECT_FALSE(desktop_->at(translucent_).opacity.has_value());
  EXPECT_FALSE(desktop_->at(pinned_).topmost);
  EXPECT_TRUE(desktop_->at(hidden_).visible);

  const auto events = events_.all();
  const std::vector<std::string> restored{"window " + engine::format_window_id(translucent_) + " changed",
                                          "window " + engine::format_window_id(pinned_) + " changed",
                                          "window " + engine::format_window_id(hidden_) + " changed"};
  const auto first_stop = std::find_if(events.begin(), events.end(),
                                       [](const std::string& event) { return !event.starts_with("window "); });
  std::vector<std::string> before_stop(events.begin(), first_stop);
  std::sort(before_stop.begin(), before_stop.end());
  auto expected_restored = restored;
  std::sort(expected_restored.begin(), expected_restored.end());
  EXPECT_EQ(before_stop, expected_restored) << ::testing::PrintToString(events);
  const std::vector<std::string> stops(first_stop, events.end());
  EXPECT_EQ(stops, (std::vector<std::string>{"key grabs released", "services stopped"}))
      << ::testing::PrintToString(events);

  // Nothing is taken on once the exit began.
  EXPECT_EQ(call("list_windows", nullptr).text(), "bridge: the application is shutting down");
}

// The tray's click-through line: shown while windows are click-through, with the count
// in the page's language, whoever changed it (a page command, the tray's own line), and
// gone at exit.
class TrayLine : public AppExit {};

TEST_P(TrayLine, FollowsTheCountOfClickThroughWindows) {
  Events lines;
  // As a shell does, the line's text hops to the event loop.
  core_->tray_shown([](const std::string&, const std::string&, const std::string&) -> Result<Done> { return Done{}; },
                    [this, &lines](const std::string& label) { loop_.post([&lines, label] { lines.add(label); }); });
  core_->start();
  const auto id = [](engine::WindowHandle window) { return engine::format_window_id(window); };
  const json forms = {{"one", "Click-through: {count} window"}, {"other", "Click-through: {count} windows"}};
  // (command, args, the line's texts told so far)
  const struct {
    const char* command;
    json args;
    std::vector<std::string> told;
  } steps[] = {
      {"set_tray_locale",
       {{"showLabel", "Show"},
        {"quitLabel", "Quit"},
        {"tooltip", "T"},
        {"language", "en"},
        {"clickThroughForms", forms}},
       {""}},
      {"set_window_click_through", {{"id", id(translucent_)}, {"clickThrough", true}}, {"", "Click-through: 1 window"}},
      {"set_window_click_through",
       {{"id", id(pinned_)}, {"clickThrough", true}},
       {"", "Click-through: 1 window", "Click-through: 2 windows"}},
      {"set_window_click_through",
       {{"id", id(pinned_)}, {"clickThrough", false}},
       {"", "Click-through: 1 window", "Click-through: 2 windows", "Click-through: 1 window"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_TRUE(call(step.command, step.args));
    EXPECT_EQ(lines.all(), step.told);
  }
  // Chosen in the tray: click-through off everywhere, and the line goes.
  core_->clear_click_through();
  ASSERT_TRUE(loop_.run_until([&] { return lines.all().back().empty(); }));
  EXPECT_FALSE(desktop_->at(translucent_).click_through);
  ASSERT_TRUE(call("set_window_click_through", {{"id", id(hidden_)}, {"clickThrough", true}}));
  EXPECT_EQ(lines.all().back(), "Click-through: 1 window");
  core_->exit();
  EXPECT_FALSE(desktop_->at(hidden_).click_through);
  EXPECT_EQ(lines.all().size(), 6U) << "the exit tells the tray nothing more";
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayLine, ::testing::Values("tray line"), [](const auto&) { return "tray_line"; });

// The tray's hidden windows, newest first, and its put-back line: they follow every way a
// window is hidden or shown (a page command, the tray's own lines, a program-wide hide),
// and the put-back line undoes everything as quitting does while the app runs on.
class TrayEntriesFollow : public AppExit {
 protected:
  // The last entries the tray was told, on the event loop as a shell hears them.
  void show_tray() {
    core_->tray_shown([](const std::string&, const std::string&, const std::string&) -> Result<Done> { return Done{}; },
                      {},
                      [this](const TrayEntries& entries) {
                        loop_.post([this, entries] {
                          told_ = entries;
                          ++times_told_;
                        });
                      });
    ASSERT_TRUE(loop_.run_until([&] { return times_told_ > 0; }));
  }
  std::vector<std::string> hidden_ids() {
    std::vector<std::string> ids;
    for (const auto& line : told_.hidden) ids.push_back(line.id);
    return ids;
  }
  std::string id(engine::WindowHandle window) { return engine::format_window_id(window); }

  TrayEntries told_;
  int times_told_ = 0;
};

TEST_P(TrayEntriesFollow, HiddenWindowsNewestFirstAndEverythingPutBack) {
  desktop_->set_program(102, "/usr/bin/hidden-maker");
  show_tray();
  core_->start();
  ASSERT_TRUE(
      call("set_tray_locale", {{"showLabel", "Show"},
                               {"quitLabel", "Quit"},
                               {"tooltip", "T"},
                               {"language", "en"},
                               {"clickThroughForms", {{"other", "{count}"}}},
                               {"restoreAllLabel", "Put every window back"},
                               {"hiddenMoreForms", {{"one", "…and {count} more"}, {"other", "…and {count} more"}}}}));
  EXPECT_EQ(told_, TrayEntries{}) << "nothing changed: neither window lines nor the put-back line";

  ASSERT_TRUE(call("hide_window", {{"id", id(hidden_)}}));
  ASSERT_TRUE(call("hide_window", {{"id", id(translucent_)}}));
  ASSERT_TRUE(call("hide_window", {{"id", id(pinned_)}}));
  ASSERT_TRUE(loop_.run_until([&] { return told_.hidden.size() == 3; }));
  EXPECT_EQ(hidden_ids(), (std::vector<std::string>{id(pinned_), id(translucent_), id(hidden_)}));
  EXPECT_EQ(told_.hidden.back().label, "Hidden — hidden-maker");
  EXPECT_EQ(told_.restore_all, "Put every window back");
  EXPECT_EQ(told_.more, "");

  // The tray's line of one hidden window shows it; the others keep their order.
  core_->show_hidden_window(id(translucent_));
  ASSERT_TRUE(loop_.run_until([&] { return told_.hidden.size() == 2; }));
  EXPECT_TRUE(desktop_->at(translucent_).visible);
  EXPECT_EQ(hidden_ids(), (std::vector<std::string>{id(pinned_), id(hidden_)}));
  // Hidden again, it is the newest.
  ASSERT_TRUE(call("hide_window", {{"id", id(translucent_)}}));
  ASSERT_TRUE(loop_.run_until([&] { return told_.hidden.size() == 3; }));
  EXPECT_EQ(hidden_ids(), (std::vector<std::string>{id(translucent_), id(pinned_), id(hidden_)}));

  // Put back: every window as it was, the lines go, and the app goes on taking commands.
  ASSERT_TRUE(call("set_window_opacity", {{"id", id(translucent_)}, {"opacity", 128}}));
  core_->put_every_window_back();
  ASSERT_TRUE(loop_.run_until([&] { return told_ == TrayEntries{}; }));
  for (const auto window : {translucent_, pinned_, hidden_}) {
    EXPECT_TRUE(desktop_->at(window).visible);
    EXPECT_FALSE(desktop_->at(window).opacity.has_value());
  }
  EXPECT_FALSE(loop_ended_);
  ASSERT_TRUE(call("set_window_topmost", {{"id", id(pinned_)}, {"topmost", true}}));
  ASSERT_TRUE(loop_.run_until([&] { return !told_.restore_all.empty(); }));
  EXPECT_TRUE(told_.hidden.empty());
  core_->exit();
  EXPECT_FALSE(desktop_->at(pinned_).topmost);
}

TEST_P(TrayEntriesFollow, AtMostFifteenLinesAndTheRestCounted) {
  desktop_->set_program(200, "/opt/many/bin/many");
  std::vector<engine::WindowHandle> many;
  for (int n = 0; n < 18; ++n)
    many.push_back(
        desktop_->add(FakeWindow{.title = u"Many " + std::u16string(1, char16_t(u'a' + n)), .process_id = 200}));
  show_tray();
  core_->start();
  ASSERT_TRUE(
      call("set_tray_locale", {{"showLabel", "Show"},
                               {"quitLabel", "Quit"},
                               {"tooltip", "T"},
                               {"language", "en"},
                               {"clickThroughForms", {{"other", "{count}"}}},
                               {"restoreAllLabel", "Put every window back"},
                               {"hiddenMoreForms", {{"one", "…and {count} more"}, {"other", "…and {count} more"}}}}));
  // A program's windows go at once: listed in the order the engine gives (by title).
  ASSERT_TRUE(call("hide_program_windows", {{"programPath", "/opt/many/bin/many"}}));
  ASSERT_TRUE(loop_.run_until([&] { return !told_.hidden.empty(); }));
  ASSERT_EQ(told_.hidden.size(), max_hidden_lines);
  EXPECT_EQ(told_.hidden.front().label, "Many a — many");
  EXPECT_EQ(told_.more, "…and 3 more");
  // One more, hidden later, is the first line.
  ASSERT_TRUE(call("hide_window", {{"id", id(hidden_)}}));
  ASSERT_TRUE(loop_.run_until([&] { return told_.more == "…and 4 more"; }));
  EXPECT_EQ(told_.hidden.front().id, id(hidden_));
  // The tray's "more" line asks the page for its Hidden windows view.
  core_->open_hidden_view();
  EXPECT_EQ(page_events_.all(), (std::vector<std::string>{R"(open-view {"view":"hidden"})"}));
  core_->exit();
  for (const auto window : many) EXPECT_TRUE(desktop_->at(window).visible);
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayEntriesFollow, ::testing::Values("tray entries"),
                         [](const auto&) { return "tray_entries"; });

// The pure parts of the tray's lines.
TEST(TrayMenu, LabelsCutLongTitlesAndNameTheProgramByItsFileName) {
  const struct {
    engine::WindowInfo window;
    std::string label;
  } cases[] = {
      {{.title = "Notes", .program_path = "/usr/bin/gedit"}, "Notes — gedit"},
      {{.title = "Notes", .program_path = "c:\\program files\\app\\app.exe"}, "Notes — app.exe"},
      {{.title = "No program"}, "No program"},
      {{.title = std::string(70, 'x')}, std::string(60, 'x') + "…"},
      // Cut by characters, never inside one.
      {{.title =
            [] {
              std::string t;
              for (int i = 0; i < 61; ++i) t += "é";
              return t;
            }()},
       [] {
         std::string t;
         for (int i = 0; i < 60; ++i) t += "é";
         return t + "…";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(hidden_line_label(c.window), c.label) << c.window.title;
}

TEST(TrayMenu, HiddenOrderKeepsTheNewestFirst) {
  HiddenOrder order;
  const auto w = [](const char* id) { return engine::WindowInfo{.id = id, .title = id}; };
  const auto ids = [](const std::vector<engine::WindowInfo>& windows) {
    std::string out;
    for (const auto& window : windows) out += window.id;
    return out;
  };
  // (the hidden windows as listed, by title, → newest first)
  const struct {
    std::vector<engine::WindowInfo> now;
    std::string newest_first;
  } steps[] = {
      {{w("B")}, "B"},
      {{w("A"), w("B")}, "AB"},
      {{w("A"), w("B"), w("C")}, "CAB"},
      // Several at once keep the order given, ahead of the others; and stay so.
      {{w("A"), w("B"), w("C"), w("D"), w("E")}, "DECAB"},
      {{w("A"), w("B"), w("C"), w("D"), w("E")}, "DECAB"},
      // One gone is forgotten; hidden again, it is the newest.
      {{w("A"), w("C"), w("D"), w("E")}, "DECA"},
      {{w("A"), w("B"), w("C"), w("D"), w("E")}, "BDECA"},
      {{}, ""},
  };
  for (const auto& step : steps) EXPECT_EQ(ids(order.arrange(step.now)), step.newest_first);
}

INSTANTIATE_TEST_SUITE_P(Triggers, AppExit, ::testing::Values("tray quit", "session end", "signal"),
                         [](const auto& row) {
                           std::string name = row.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace tarnly::app

// The KWin backend under the real engine and command surface, on a private headless
// kwin_wayland with xterms through its
// XWayland as the other programs' windows. What a window looks like to
// KWin is read back through a second script of its own (the observer), never through
// the backend under test.
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_surface.hpp"
#include "engine/backends/choose_backend.hpp"
#include "engine/backends/kwin/bridge_script.hpp"
#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/text.hpp"
#include "kwin_session.hpp"

namespace tarnly::engine::kwin {
namespace {

using commands::Answer;
using commands::CommandSurface;
using nlohmann::json;
using testing::eventually;
using testing::KwinSession;
using testing::Process;
using namespace std::chrono_literals;

constexpr const char* terminal_path = "/usr/bin/xterm";

// An xterm through XWayland, which names its process (_NET_WM_PID) as most programs do.
// (foot 1.13 dies of a division by zero on KWin's virtual output.)
class Terminal {
 public:
  // `window_class` "tarnlyprotected" is one that the session's window rule keeps from
  // being minimised.
  Terminal(const KwinSession& session, const std::string& title, const std::string& window_class = "XTerm")
      : process_({terminal_path, "-class", window_class, "-T", title, "-e", "sleep", "100000"}, session.environment(),
                 false) {}
  pid_t pid() const { return process_.pid(); }

 private:
  Process process_;
};

bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

class KwinBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = std::make_unique<KwinSession>();
    // Every bus client of this process, the backend's included, uses the private bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (session_->folder() / "runtime").c_str(), 1);
    observer_ = std::make_unique<KwinBackend>(KwinBackend::Options{.script_file = session_->folder() / "observer.js",
                                                                   .plugin_name = "com.plover.tarnly.observer"});
    ASSERT_EQ(observer_->unavailable_reason(), "");
  }
  static void TearDownTestSuite() {
    observer_.reset();
    session_.reset();
  }

  void SetUp() override { ASSERT_EQ(backend_->unavailable_reason(), ""); }
  void TearDown() override {
    if (!backend_) return;  // a test that ran an app of its own
    backend_->stop_watching();
    restore_all(*backend_, state_);
  }

  // The window titled so as KWin has it; null while there is none.
  static json seen(const std::string& title) {
    const json windows = observer_->script_windows();
    if (!windows.is_array()) return nullptr;
    for (const json& window : windows)
      if (window.value("cap", "") == title) return window;
    return nullptr;
  }
  // Waits until KWin holds a window titled so in `state`.
  static ::testing::AssertionResult seen_as(const std::string& title, const std::function<bool(const json&)>& state) {
    json window;
    if (eventually([&] {
          window = seen(title);
          return !window.is_null() && state(window);
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "KWin has it as " << window.dump() << " among "
                                         << observer_->script_windows().dump();
  }
  static bool untouched(const json& w) {
    return near(w["op"], 1.0) && !w["above"] && !w["min"] && w["skip"] == json::array({false, false, false});
  }

  std::string id_of(const std::string& title) {
    std::string id;
    eventually([&] {
      for (const auto& window : enumerate_windows(*backend_))
        if (window.title == title) id = window.id;
      return !id.empty();
    });
    return id;
  }
  Answer call(std::string_view command, json args = json::object()) { return surface_.dispatch(command, args); }
  Answer call_on(std::string_view command, const std::string& title, json args = json::object()) {
    args["id"] = id_of(title);
    return call(command, args);
  }

  static inline std::unique_ptr<KwinSession> session_;
  static inline std::unique_ptr<KwinBackend> observer_;
  std::unique_ptr<KwinBackend> backend_ =
      std::make_unique<KwinBackend>(KwinBackend::Options{.script_file = session_->folder() / "app.js"});
  WindowChanges state_;
  CommandSurface surface_{*backend_, state_, nullptr};
};

// The window commands of the page, each changed and put back as the X11 tests do.
TEST_F(KwinBackendTest, WindowCommandsChangeTheWindowAndPutItBack) {
  const Terminal subject(*session_, "Subject");
  const Terminal bystander(*session_, "Bystander");
  ASSERT_TRUE(seen_as("Subject", untouched));
  ASSERT_TRUE(seen_as("Bystander", untouched));
  const std::string program = terminal_path;
  struct Step {
    std::string command;
    json args;
    bool by_title = true;
  };
  const struct {
    std::string name;
    Step change;
    std::function<bool(const json&)> changed;
    Step undo;
  } cases[] = {
      {"opacity 55 % and restore",
       {"set_window_opacity", {{"opacity", 55}}},
       [](const json& w) { return near(w["op"], 140 / 255.0); },
       {"restore_window_opacity", json::object()}},
      {"on top and unpinned",
       {"set_window_topmost", {{"topmost", true}}},
       [](const json& w) { return w["above"] == true; },
       {"set_window_topmost", {{"topmost", false}}}},
      {"hidden and shown",
       {"hide_window", json::object()},
       [](const json& w) {
         return w["min"] == true && w["skip"] == json::array({true, true, true});
       },
       {"restore_hidden_window", json::object()}},
      {"program hidden and shown",
       {"hide_program_windows", {{"programPath", program}}, false},
       [](const json& w) {
         return w["min"] == true && w["skip"] == json::array({true, true, true});
       },
       {"show_program_windows", {{"programPath", program}}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = id_of("Subject");  // a hidden window is no longer listed
    const auto run = [&](const Step& step) {
      json args = step.args;
      if (step.by_title) args["id"] = id;
      const Answer answer = call(step.command, args);
      EXPECT_TRUE(answer.ok()) << step.command << ": " << answer.text();
    };
    run(c.change);
    EXPECT_TRUE(seen_as("Subject", c.changed));
    if (c.change.by_title) {
      EXPECT_TRUE(untouched(seen("Bystander"))) << "only the window asked for changes";
    }
    run(c.undo);
    EXPECT_TRUE(seen_as("Subject", untouched));
    EXPECT_TRUE(seen_as("Bystander", untouched));
  }
}

// The command line's --active: the window KWin has given the focus, a new one here.
TEST_F(KwinBackendTest, TheActiveWindowIsTheOneKwinFocused) {
  const Terminal focused(*session_, "Focused");
  ASSERT_TRUE(seen_as("Focused", untouched));
  const std::string id = id_of("Focused");
  Answer last = Failure{"not asked"};
  EXPECT_TRUE(eventually([&] {
    last = call("active_window");
    return last.ok() && last.value()["id"] == id;
  })) << (last.ok() ? last.value().dump() : last.text());
}

TEST_F(KwinBackendTest, AHiddenWindowIsListedAsHiddenAndNotAsOpen) {
  const Terminal terminal(*session_, "Hidden one");
  ASSERT_TRUE(seen_as("Hidden one", untouched));
  ASSERT_TRUE(call_on("set_window_topmost", "Hidden one", {{"topmost", true}}).ok());
  const std::string id = id_of("Hidden one");
  ASSERT_TRUE(call_on("hide_window", "Hidden one").ok());
  const auto open = enumerate_windows(*backend_);
  EXPECT_TRUE(std::none_of(open.begin(), open.end(), [&](const WindowInfo& w) { return w.id == id; }));
  const Answer hidden = call("list_hidden_windows");
  ASSERT_TRUE(hidden.ok());
  ASSERT_EQ(hidden.value().size(), 1U);
  EXPECT_EQ(hidden.value()[0]["title"], "Hidden one");
  EXPECT_EQ(hidden.value()[0]["is_topmost"], true);
  EXPECT_EQ(call("hide_window", {{"id", id}}).text(), std::string(error_text(EngineError::closed_or_hidden)));

  ASSERT_TRUE(call("restore_hidden_window", {{"id", id}}).ok());
  EXPECT_TRUE(seen_as("Hidden one", [](const json& w) { return !w["min"] && w["above"] == true; }))
      << "shown, and still on top as when it was hidden";
  EXPECT_EQ(call("list_hidden_windows").value().size(), 0U);
}

// As the app does: each new window goes to the engine with the rules and the hidden programs.
TEST_F(KwinBackendTest, ANewWindowGetsItsProgramsRuleAndALateWindowOfAHiddenProgramIsHidden) {
  RuleBook book;
  std::mutex heard_mutex;
  std::vector<WindowHandle> heard;
  ASSERT_TRUE(backend_->watch_new_windows([&](WindowHandle window) {
    window_appeared(*backend_, state_, book, window);
    const std::lock_guard lock(heard_mutex);
    heard.push_back(window);
  }));
  book.replace_all({ProgramRule{.program_path = terminal_path, .opacity = 60, .topmost = true}});
  const Terminal ruled(*session_, "Late ruled");
  EXPECT_TRUE(seen_as("Late ruled", [](const json& w) { return near(w["op"], 153 / 255.0) && w["above"] == true; }))
      << "the rule did not reach the new window";

  book.replace_all({});
  const Answer hidden = call("hide_program_windows", {{"programPath", terminal_path}});
  ASSERT_TRUE(hidden.ok()) << hidden.text();
  EXPECT_EQ(hidden.value(), 1);
  const Terminal late(*session_, "Late hidden");
  EXPECT_TRUE(seen_as("Late hidden", [](const json& w) { return w["min"] == true; }))
      << "a late window of a hidden program stays hidden";
  const Answer shown = call("show_program_windows", {{"programPath", terminal_path}});
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value(), 2);
  EXPECT_TRUE(seen_as("Late hidden", untouched));
}

// Whichever way the app ends, every window is as it was: an orderly exit puts things
// back through the engine and unloads the script; after a SIGKILL the script itself
// does both.
TEST_F(KwinBackendTest, QuitAndSigkillPutEveryWindowBack) {
  backend_.reset();  // one app at a time: the changer takes the app's script name
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGKILL" : "quit");
    const std::string changed = killed ? "Changed then killed" : "Changed then quit";
    const std::string hidden = killed ? "Hidden then killed" : "Hidden then quit";
    const Terminal first(*session_, changed);
    const Terminal second(*session_, hidden);
    ASSERT_TRUE(seen_as(changed, untouched));
    ASSERT_TRUE(seen_as(hidden, untouched));
    auto env = session_->environment();
    Process app({TARNLY_KWIN_CHANGER, (session_->folder() / "changer.js").string(), changed, hidden}, env, true);
    const auto said = app.read_line(60s);
    ASSERT_TRUE(said && said->starts_with("changed ")) << said.value_or("nothing");
    const std::string script = said->substr(8);
    ASSERT_TRUE(observer_->script_loaded(script));
    ASSERT_TRUE(seen_as(changed, [](const json& w) { return near(w["op"], 102 / 255.0) && w["above"] == true; }));
    ASSERT_TRUE(seen_as(hidden, [](const json& w) { return w["min"] == true; }));
    if (killed) {
      ::kill(app.pid(), SIGKILL);
    } else {
      app.write_line("quit");
    }
    ASSERT_TRUE(eventually([&] { return !app.alive(); }, 60s));
    EXPECT_TRUE(seen_as(changed, untouched));
    EXPECT_TRUE(seen_as(hidden, untouched));
    // Unloaded by the exit, or by itself once it has put everything back.
    EXPECT_TRUE(eventually([&] { return !observer_->script_loaded(script); }));
  }
}

// Only KWin may call the backend's interface: anyone else on the bus is refused.
TEST_F(KwinBackendTest, CallsFromAnyoneButKwinAreRefused) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ASSERT_NE(bus, nullptr);
  for (const char* method : {"Next", "Event"}) {
    SCOPED_TRACE(method);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, backend_->bus_name().c_str(), "/com/plover/tarnly/KWinBridge", "com.plover.tarnly.KWinBridge", method,
        g_variant_new("(s)", R"([{"id":1,"r":true}])"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(reply, nullptr);
    ASSERT_NE(error, nullptr);
    gchar* name = g_dbus_error_get_remote_error(error);
    EXPECT_STREQ(name, "org.freedesktop.DBus.Error.AccessDenied");
    g_free(name);
    g_error_free(error);
  }
  g_object_unref(bus);
  EXPECT_TRUE(backend_->round_trip()) << "the script's own calls still work";
}

// The script's poll, answered empty whenever it is held for a moment, keeps going: the
// window commands work between any number of empty answers.
TEST_F(KwinBackendTest, CommandsGoThroughBetweenEmptyAnswersToThePoll) {
  backend_.reset();  // one app at a time
  KwinBackend restless({.script_file = session_->folder() / "restless.js", .idle_answer = 1ms});
  ASSERT_EQ(restless.unavailable_reason(), "");
  const Terminal terminal(*session_, "Restless");
  ASSERT_TRUE(seen_as("Restless", untouched));
  WindowChanges state;
  for (const std::uint32_t percent : {30U, 70U}) {
    WindowHandle window = 0;
    ASSERT_TRUE(eventually([&] {
      for (const auto& info : enumerate_windows(restless))
        if (info.title == "Restless") window = *parse_window_id(info.id);
      return window != 0;
    }));
    ASSERT_TRUE(set_window_opacity(restless, state, window, percent).ok());
    EXPECT_TRUE(seen_as("Restless", [&](const json& w) { return near(w["op"], percent_to_alpha(percent) / 255.0); }));
  }
  restore_all(restless, state);
  EXPECT_TRUE(seen_as("Restless", untouched));
}

// The script runs inside the compositor: it is written only where nobody else can change
// it, and privately. A link in place of its folder, or a folder of another user, leaves
// the backend unavailable with the reason, and nothing is written or loaded.
TEST_F(KwinBackendTest, TheScriptIsWrittenOnlyIntoAPrivateFolder) {
  backend_.reset();  // one app at a time
  const auto folder = session_->folder() / "state";
  {
    KwinBackend own({.script_file = folder / "app.js"});
    ASSERT_EQ(own.unavailable_reason(), "");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "app.js").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  const auto linked = session_->folder() / "linked";
  std::filesystem::create_directory_symlink(folder, linked);
  const auto foreign = session_->folder() / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  for (const auto& refused : {linked, foreign}) {
    KwinBackend backend({.script_file = refused / "app.js"});
    EXPECT_NE(backend.unavailable_reason().find("no safe place"), std::string::npos) << backend.unavailable_reason();
    EXPECT_FALSE(std::filesystem::exists(foreign / "app.js"));
  }
}

// At start, a Wayland session with KWin on its bus gets this backend; one without it
// gets the explanation, which names what works.
// KWin numbers a new script by how many are loaded: once a script that is not the last
// has gone, the next number is a running script's, whose `run` would be called instead.
TEST_F(KwinBackendTest, AScriptStartsAfterAnEarlierOneWasUnloaded) {
  const auto options = [](const std::string& name) {
    return KwinBackend::Options{.script_file = session_->folder() / (name + ".js"),
                                .plugin_name = "com.plover.tarnly." + name};
  };
  auto first = std::make_unique<KwinBackend>(options("first"));
  ASSERT_EQ(first->unavailable_reason(), "");
  KwinBackend second(options("second"));
  ASSERT_EQ(second.unavailable_reason(), "");
  first.reset();
  KwinBackend next(options("next"));
  EXPECT_EQ(next.unavailable_reason(), "");
  EXPECT_TRUE(next.round_trip());
}

// KWin keeps a window a rule protects on screen when asked to minimise it: the backend
// says so (the window stays visible, unmarked), and the window keeps every flag it had.
TEST_F(KwinBackendTest, AHideKwinRefusedIsReportedAndChangesNothing) {
  const Terminal protected_window(*session_, "Protected", "tarnlyprotected");
  const Terminal plain(*session_, "Plain");
  ASSERT_TRUE(seen_as("Protected", untouched));
  ASSERT_TRUE(seen_as("Plain", untouched));
  const auto handle_of = [&](const std::string& title) {
    for (const WindowFacts& window : backend_->top_level_windows())
      if (window.title == text::utf8_to_utf16(title)) return window.handle;
    return WindowHandle{0};
  };
  const WindowHandle refused = handle_of("Protected");
  const WindowHandle hidden = handle_of("Plain");
  ASSERT_NE(refused, WindowHandle{0});
  ASSERT_NE(hidden, WindowHandle{0});

  backend_->show_window(refused, ShowCommand::hide);
  EXPECT_TRUE(backend_->is_window_visible(refused));
  EXPECT_EQ(backend_->hidden_mark(refused), std::nullopt);
  EXPECT_TRUE(seen_as("Protected", untouched));

  const std::vector<WindowHandle> both{refused, hidden};
  backend_->hide_windows(both);
  EXPECT_TRUE(backend_->is_window_visible(refused));
  EXPECT_TRUE(seen_as("Protected", untouched));
  EXPECT_FALSE(backend_->is_window_visible(hidden));
  EXPECT_TRUE(seen_as("Plain", [](const json& w) { return w["min"] == true; }));
  backend_->show_window(hidden, ShowCommand::restore);
}

// A script that fails as it starts, or a KWin without a member the script needs, is told
// to the app with KWin's own words, not as a script that never started.
TEST_F(KwinBackendTest, AFailingScriptIsToldWithKwinsText) {
  const Terminal window(*session_, "Any");
  ASSERT_TRUE(seen_as("Any", untouched));
  // The shipped script with each `from` in it replaced.
  const auto variant = [](std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    std::string text(bridge_script_text);
    for (const auto& [from, to] : changes) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
  };
  struct Case {
    std::string script;
    const char* told;
  };
  const Case cases[] = {
      {variant({{"  watch.start();\n", "  watch.start();\n  noSuchFunction();\n"}}), "noSuchFunction"},
      {variant({{R"("stackingOrder"])", R"("stackingOrder", "noSuchWindowMember"])"}}), "window.noSuchWindowMember"},
      // KWin 5 and 6 each read their own list.
      {variant({{R"("activeWindow"])", R"("activeWindow", "noSuchMember"])"},
                {R"("activeClient"])", R"("activeClient", "noSuchMember"])"}}),
       "workspace.noSuchMember"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    KwinBackend failing({.script_file = session_->folder() / "failing.js",
                         .plugin_name = "com.plover.tarnly.failing",
                         .script_text = c.script});
    const std::string why = failing.unavailable_reason();
    EXPECT_NE(why.find(c.told), std::string::npos) << why;
    EXPECT_EQ(why.find("did not start"), std::string::npos) << why;
  }
}

TEST_F(KwinBackendTest, TheStartChoosesThisBackendOnAWaylandSessionWithKwin) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  // What an earlier sway login leaves in the environment: a socket nobody listens on.
  const std::filesystem::path stale = session_->folder() / "sway-ipc.sock";
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ::setenv("SWAYSOCK", stale.c_str(), 1);
  const SessionFacts facts = read_session_facts();
  ::unsetenv("SWAYSOCK");
  EXPECT_TRUE(facts.kwin);
  EXPECT_EQ(desktop_for(facts).name, "kwin");
  backend_.reset();  // one app at a time
  const auto chosen = choose_backend({.xdg_session_type = "wayland", .kwin = true});
  ASSERT_NE(dynamic_cast<KwinBackend*>(chosen.get()), nullptr);
  EXPECT_EQ(chosen->abilities().unavailable_reason, "");
  const auto other = choose_backend({.xdg_session_type = "wayland", .kwin = false});
  EXPECT_NE(other->abilities().unavailable_reason.find("KDE Plasma (KWin)"), std::string::npos)
      << other->abilities().unavailable_reason;
}

}  // namespace
}  // namespace tarnly::engine::kwin

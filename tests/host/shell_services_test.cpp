// The services both shells share, over stand-ins of a shell's key grabs and event loop
// and a real commands' worker: what a registration binds, what a press runs and where,
// what the page's event says, the session record and the window title.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/hotkey_service.hpp"
#include "host/session_service.hpp"
#include "host/window_title_service.hpp"
#include "host/worker.hpp"
#include "queued_loop.hpp"

namespace tarnly::host {
namespace {

using nlohmann::json;
using tarnly::testing::QueuedLoop;

// A shell's key grabs: what is grabbed, and a combination another program holds.
class FakeGrabs final : public KeyGrabs {
 public:
  // The set belongs to the test and is held by reference, so it must outlive this object. That
  // lets a test read what is grabbed after the service has taken ownership of the grabs.
  explicit FakeGrabs(std::set<std::string>& grabbed) : grabbed_(grabbed) {}
  // Emptying the set here is how a test sees the service let its grabs go: once shut_down destroys
  // this object, nothing is left in the set.
  ~FakeGrabs() override { grabbed_.clear(); }
  Result<Done> register_accelerator(std::string_view text) override {
    // Refused before the insert, so this combination can't turn up in the set that a test compares
    // afterwards.
    if (text == "Ctrl+Alt+T") return Failure{"The hotkey \"Ctrl+Alt+T\" is already in use by another program."};
    // Grabbing the same text twice succeeds and leaves one entry, so a test can register one
    // shortcut again to replace its action.
    grabbed_.insert(std::string(text));
    return Done{};
  }
  Result<Done> unregister_accelerator(std::string_view text) override {
    // erase returns how many entries it removed; 0 means the combination was not grabbed, which is
    // an error here and not a silent success.
    if (grabbed_.erase(std::string(text)) == 0)
      return Failure{"The hotkey \"" + std::string(text) + "\" is not registered."};
    return Done{};
  }

 private:
  std::set<std::string>& grabbed_;
};

// One command as the run callback received it. The thread tells worker from event loop; tables of
// expected runs leave it default and it is not compared with them.
struct Ran {
  std::string command;
  json args;
  std::thread::id thread;
};

class Hotkeys : public ::testing::Test {
 protected:
  // The callbacks capture this and use the members below, which works because service_ is the last
  // member and so is built after the ones they touch.
  Hotkeys()
      : service_(
            [this](std::string_view event, const json& payload) {
              events_.push_back({std::string(event), payload});
            },
            HotkeyCommands{
                .worker = worker_,
                .run = [this](std::string_view command, const json& args) -> Answer {
                  {
                    // The lock ends with the inner block, so it covers the record and the window
                    // lists but not the failure and the exception chosen after it.
                    const std::lock_guard lock(mutex_);
                    // Recorded before the outcome is decided, so a command that fails or throws
                    // still counts as having run. The two listing commands are recorded as well.
                    ran_.push_back({std::string(command), args, std::this_thread::get_id()});
                    if (command == "list_windows") return listed(open_windows_);
                    if (command == "list_hidden_windows") return listed(hidden_windows_);
                  }
                  // A command without an id, such as one for a program, reads as an empty text
                  // here and goes on to succeed with null. The arguments must be a JSON object,
                  // since value() throws on other types.
                  if (args.value("id", "") == "0xdead") return Failure{"window 0xdead not found"};
                  // Thrown inside the worker's job, to show that an exception becomes the event's
                  // error text, "command hide_window failed: lost the display", and does not end
                  // the worker.
                  if (args.value("id", "") == "0xbad") throw std::runtime_error("lost the display");
                  return json(nullptr);
                },
            }) {}
  // Members are destroyed in reverse order, so the mutex and the lists would go before worker_.
  // Stopping it first keeps a running job from touching them after they are gone.
  ~Hotkeys() override { worker_.stop(); }

  // Kept out of the constructor so that a test can also use the service before it has any grabs.
  void attach() { service_.attach(std::make_unique<FakeGrabs>(grabbed_)); }

  // Runs an operation by name: finds its table entry, decodes the arguments, then runs the handler
  // with a callback that stores the answer. The handler must answer before run returns, even when
  // the action it sets up runs later on the worker.
  Answer call(std::string_view name, const json& args) {
    std::optional<Answer> answer;
    const auto* entry = find_entry(HotkeyService::operations, name);
    EXPECT_NE(entry, nullptr) << name;
    // EXPECT does not stop the function, and ASSERT can't be used in one that returns a value, so
    // the null entry needs its own way out.
    if (entry == nullptr) return Failure{"no such operation"};
    auto in = Arguments::of(name, args);
    if (!in) return in.failure();
    // The callback writes to a local variable of this call, so an answer that came later would
    // have nowhere to go. The check below makes such a handler fail the test.
    entry->run(service_, *in, [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value()) << name << " answered at once";
    return answer.value_or(Failure{"no answer"});
  }

  // Returns a copy made under the lock, so a test can look through the runs while the worker may
  // still be adding to them.
  std::vector<Ran> ran() {
    const std::lock_guard lock(mutex_);
    return ran_;
  }

  // The windows the commands list now: (id, title, program path) each.
  using Windows = std::vector<std::array<std::string, 3>>;
  // Both lists are replaced under the lock that the run callback takes, so a listing on the worker
  // can't read a vector halfway through its assignment.
  void windows_now(Windows open, Windows hidden) {
    const std::lock_guard lock(mutex_);
    open_windows_ = std::move(open);
    hidden_windows_ = std::move(hidden);
  }
  // Builds the answer of a listing command. Id, title and program path differ from window to
  // window; the process id and the topmost flag are the same for each. Callers that pass the
  // member lists must hold mutex_.
  static nlohmann::ordered_json listed(const Windows& windows) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& [id, title, program] : windows)
      list.push_back(
          {{"id", id}, {"title", title}, {"process_id", 7}, {"program_path", program}, {"is_topmost", false}});
    return list;
  }

  // Declared before worker_, which is built on it, so it is also destroyed after it.
  QueuedLoop loop_;
  Worker worker_{loop_};                              // stopped first, in the destructor
  std::vector<std::pair<std::string, json>> events_;  // event-loop thread (the test's)
  std::set<std::string> grabbed_;
  std::mutex mutex_;
  std::vector<Ran> ran_;
  Windows open_windows_;    // under mutex_
  Windows hidden_windows_;  // under mutex_
  // Last on purpose: it is built after the members its callbacks use and destroyed before them, so
  // grabbed_ is still there when the grabs empty it.
  HotkeyService service_;
};

// Without grabs, register and unregister both answer with the reason the service currently holds.
// It starts as "the application has not started", and unavailable() replaces it with the shell's
// own text.
TEST_F(Hotkeys, WithoutGrabsEachRegistrationAnswersWhy) {
  EXPECT_EQ(call("shell:global_shortcut.register", {{"shortcut", "Ctrl+Alt+H"}}).text(),
            "Global hotkeys are unavailable: the application has not started.");
  service_.unavailable(Failure{"Global hotkeys are unavailable: no display"});
  EXPECT_EQ(call("shell:global_shortcut.register", {{"shortcut", "Ctrl+Alt+H"}}).text(),
            "Global hotkeys are unavailable: no display");
  EXPECT_EQ(call("shell:global_shortcut.unregister", {{"shortcut", "Ctrl+Alt+H"}}).text(),
            "Global hotkeys are unavailable: no display");
}

// Each case is one registration on the same service. The accepted ones use different shortcuts and
// the refused ones must leave no grab, so the set compared at the end shows both at once.
TEST_F(Hotkeys, RegistrationsAreDecodedAndRefusedWithTheirText) {
  attach();
  const struct {
    const char* name;
    json args;
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"no action", {{"shortcut", "Ctrl+Alt+A"}}, std::nullopt},
      {"a null action", {{"shortcut", "Ctrl+Alt+B"}, {"action", nullptr}}, std::nullopt},
      {"hide a window",
       {{"shortcut", "Ctrl+Alt+C"}, {"action", "hide"}, {"scope", "window"}, {"target", "0x1"}},
       std::nullopt},
      {"show a program",
       {{"shortcut", "Ctrl+Alt+D"}, {"action", "show"}, {"scope", "program"}, {"target", "/usr/bin/x"}},
       std::nullopt},
      {"click-through off everywhere, without scope or target",
       {{"shortcut", "Ctrl+Alt+F"}, {"action", "clear_click_through"}},
       std::nullopt},
      {"every window put back, without scope or target",
       {{"shortcut", "Ctrl+Alt+G"}, {"action", "restore_all"}},
       std::nullopt},
      {"no shortcut", json::object(),
       "invalid args `shortcut` for command `shell:global_shortcut.register`: missing field `shortcut`"},
      {"an action without scope",
       {{"shortcut", "Ctrl+Alt+E"}, {"action", "hide"}, {"target", "0x1"}},
       "invalid args `scope` for command `shell:global_shortcut.register`: missing field `scope`"},
      {"an empty target",
       {{"shortcut", "Ctrl+Alt+E"}, {"action", "hide"}, {"scope", "window"}, {"target", ""}},
       "invalid args `target` for command `shell:global_shortcut.register`: expected a window id or a program "
       "path, got nothing"},
      {"an unknown action",
       {{"shortcut", "Ctrl+Alt+E"}, {"action", "close"}, {"scope", "window"}, {"target", "0x1"}},
       "invalid args for command `shell:global_shortcut.register`: expected action \"hide\" or \"show\" and scope "
       "\"window\" or \"program\", got \"close\" and \"window\""},
      {"a combination another program holds",
       {{"shortcut", "Ctrl+Alt+T"}},
       "The hotkey \"Ctrl+Alt+T\" is already in use by another program."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("shell:global_shortcut.register", c.args);
    if (c.error) {
      // An accepted answer is turned into the word "accepted" so that text() is read only from a
      // failure, and a case that should have been refused shows up plainly in the message.
      EXPECT_EQ(answer.ok() ? std::string("accepted") : answer.text(), *c.error);
    } else {
      EXPECT_TRUE(answer.ok()) << answer.text();
    }
  }
  // Ctrl+Alt+E is missing although three cases used it: arguments that are refused must not leave
  // the combination grabbed.
  EXPECT_EQ(grabbed_, (std::set<std::string>{"Ctrl+Alt+A", "Ctrl+Alt+B", "Ctrl+Alt+C", "Ctrl+Alt+D", "Ctrl+Alt+F",
                                             "Ctrl+Alt+G"}));
  // The wording comes from the grabs, so this also shows that their failure reaches the caller
  // unchanged.
  EXPECT_EQ(call("shell:global_shortcut.unregister", {{"shortcut", "Ctrl+Alt+Z"}}).text(),
            "The hotkey \"Ctrl+Alt+Z\" is not registered.");
}

// Follows a press from the key to the page: the command runs on the worker, its outcome comes back
// through the loop, and then the event goes out with "ran" and, after a failure, "error". A
// shortcut without an action sends its event with neither.
TEST_F(Hotkeys, APressRunsItsActionOnTheWorkerAndTheEventSaysSo) {
  attach();
  const struct {
    const char* name;
    json registration;  // besides the shortcut
    // Empty when the press must not run a command at all.
    std::optional<Ran> runs;
    json event;  // besides shortcut and state
  } cases[] = {
      {"no action", json::object(), std::nullopt, json::object()},
      {"hide a window",
       {{"action", "hide"}, {"scope", "window"}, {"target", "0x1"}},
       Ran{"hide_window", {{"id", "0x1"}}, {}},
       {{"ran", true}}},
      {"show a window",
       {{"action", "show"}, {"scope", "window"}, {"target", "0x1"}},
       Ran{"restore_hidden_window", {{"id", "0x1"}}, {}},
       {{"ran", true}}},
      {"hide a program",
       {{"action", "hide"}, {"scope", "program"}, {"target", "/usr/bin/x"}},
       Ran{"hide_program_windows", {{"programPath", "/usr/bin/x"}}, {}},
       {{"ran", true}}},
      {"show a program",
       {{"action", "show"}, {"scope", "program"}, {"target", "/usr/bin/x"}},
       Ran{"show_program_windows", {{"programPath", "/usr/bin/x"}}, {}},
       {{"ran", true}}},
      {"click-through off everywhere",
       {{"action", "clear_click_through"}},
       Ran{"clear_click_through", json::object(), {}},
       {{"ran", true}}},
      {"every window put back", {{"action", "restore_all"}}, Ran{"restore_all", json::object(), {}}, {{"ran", true}}},
      {"a command that fails",
       {{"action", "hide"}, {"scope", "window"}, {"target", "0xdead"}},
       Ran{"hide_window", {{"id", "0xdead"}}, {}},
       {{"ran", true}, {"error", "window 0xdead not found"}}},
      {"a command that throws",
       {{"action", "hide"}, {"scope", "window"}, {"target", "0xbad"}},
       Ran{"hide_window", {{"id", "0xbad"}}, {}},
       {{"ran", true}, {"error", "command hide_window failed: lost the display"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json registration = c.registration;
    // The same shortcut serves each case, so every registration after the first also has to
    // replace the action bound before it.
    registration["shortcut"] = "Ctrl+Alt+K";
    ASSERT_TRUE(call("shell:global_shortcut.register", registration).ok());
    // Drops the pair of events from the case before, so that waiting for two events below means
    // the two of this case.
    events_.clear();
    const auto before = ran().size();
    // Both keys go in before the loop turns, so the release arrives while the command may still be
    // running. Its event has to wait for the press's, which is sent once the outcome is known.
    service_.key("Ctrl+Alt+K", KeyState::pressed);
    service_.key("Ctrl+Alt+K", KeyState::released);
    ASSERT_TRUE(loop_.run_until([&] { return events_.size() == 2; }));
    json pressed = c.event;
    pressed["shortcut"] = "Ctrl+Alt+K";
    pressed["state"] = "Pressed";
    EXPECT_EQ(events_[0].first, "global-shortcut");
    EXPECT_EQ(events_[0].second, pressed);
    // The release runs nothing, and reaches the page after the press.
    EXPECT_EQ(events_[1].second, (json{{"shortcut", "Ctrl+Alt+K"}, {"state", "Released"}}));
    const auto now = ran();
    // The count grows by one when the case names a command and stays the same otherwise, so a
    // release that ran the command a second time would fail here.
    ASSERT_EQ(now.size(), before + (c.runs ? 1 : 0));
    if (c.runs) {
      EXPECT_EQ(now.back().command, c.runs->command);
      EXPECT_EQ(now.back().args, c.runs->args);
      EXPECT_NE(now.back().thread, std::this_thread::get_id()) << "ran on the commands' worker";
    }
  }
}

// The second registration of the same shortcut has no action, so it takes the first one's "hide"
// away. The press then sends its event without a turn of the loop, and the payload has no "ran".
TEST_F(Hotkeys, RegisteringWithoutAnActionUnbindsItAndShuttingDownReleasesEveryGrab) {
  attach();
  ASSERT_TRUE(call("shell:global_shortcut.register",
                   {{"shortcut", "Ctrl+Alt+K"}, {"action", "hide"}, {"scope", "window"}, {"target", "0x1"}})
                  .ok());
  ASSERT_TRUE(call("shell:global_shortcut.register", {{"shortcut", "Ctrl+Alt+K"}}).ok());
  service_.key("Ctrl+Alt+K", KeyState::pressed);
  ASSERT_EQ(events_.size(), 1U) << "sent at once, nothing to run first";
  EXPECT_EQ(events_[0].second, (json{{"shortcut", "Ctrl+Alt+K"}, {"state", "Pressed"}}));
  EXPECT_TRUE(ran().empty());
  // Shutting down destroys the grabs object, whose destructor empties the set; the service then
  // reports no grabs at all.
  service_.shut_down();
  EXPECT_TRUE(grabbed_.empty());
  EXPECT_EQ(service_.grabs(), nullptr);
}

// A private folder for one test's files, gone with it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // A fresh name each try; create_directory says whether this test made it.
    std::random_device random;
    // Stops at the first folder it made. After 100 failed tries the path stays empty, which the
    // tests check before they write anything.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("tarnly-hotkeys-" + std::to_string(random()));
      // With an error code, a failure to create the folder leads to another try and not to an
      // exception. A folder that already exists also gives false, so it is not taken over and
      // later deleted.
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
  }
  ~TemporaryFolder() {
    // A destructor must not throw, so a folder that can't be removed is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, since the first copy to be destroyed would delete the folder the other still
  // uses.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that can't be opened gives an empty text, not an error. Binary mode keeps the bytes as
// they are.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Can be called again and again while the file is being written: with exceptions off, an empty or
// half-written file parses to a discarded value, which is no object and so counts as no
// registrations.
json kept_registrations(const std::filesystem::path& file) {
  const auto parsed = json::parse(contents(file), nullptr, false);
  return parsed.is_object() ? parsed.value("hotkeys", json::array()) : json::array();
}

// Plays two runs of the application in one test. The fixture's service registers, writes the file
// and shuts down; then a second service, with its own grabs and events, starts from that file
// while the windows have changed.
TEST_F(Hotkeys, RegistrationsWithAnActionAreKeptForTheNextRunWhichRegistersThemBeforeAnyPage) {
  const TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto file = folder.path() / "hotkeys.json";
  service_.keep_in(file);
  attach();
  // One window is open and the other hidden, so both listings are needed to find the program and
  // title for the ids 1A and 2B.
  windows_now({{"1A", "north", "/usr/bin/xlogo"}}, {{"2B", "south", "/usr/bin/xlogo"}});
  const struct {
    const char* shortcut;
    json registration;  // besides the shortcut
  } registrations[] = {
      {"Ctrl+Alt+J", {{"action", "hide"}, {"scope", "program"}, {"target", "/usr/bin/xlogo"}}},
      {"Ctrl+Alt+F", {{"action", "clear_click_through"}}},
      {"Ctrl+Alt+W", {{"action", "show"}, {"scope", "window"}, {"target", "1A"}}},
      {"Ctrl+Alt+G", {{"action", "hide"}, {"scope", "window"}, {"target", "2B"}}},
      {"Ctrl+Alt+Q", {{"action", "hide"}, {"scope", "window"}, {"target", "9Z"}}},  // no such window
      {"Ctrl+Alt+A", json::object()},                                               // the page's alone
      {"Ctrl+Alt+U", {{"action", "show"}, {"scope", "program"}, {"target", "/usr/bin/xeyes"}}},
  };
  for (const auto& r : registrations) {
    json registration = r.registration;
    registration["shortcut"] = r.shortcut;
    // The shortcut for 9Z is accepted like the others although no window has that id; it is
    // missing only from the file.
    ASSERT_TRUE(call("shell:global_shortcut.register", registration).ok()) << r.shortcut;
  }
  // Unregistering must also take the entry out of the file, so Ctrl+Alt+U is absent from the
  // expected list.
  ASSERT_TRUE(call("shell:global_shortcut.unregister", {{"shortcut", "Ctrl+Alt+U"}}).ok());

  // One window's is kept as the page keeps its binding: by program and title, not by id.
  const json expected = {
      {{"shortcut", "Ctrl+Alt+F"}, {"action", "clear_click_through"}},
      {{"shortcut", "Ctrl+Alt+G"},
       {"action", "hide"},
       {"scope", "window"},
       {"programPath", "/usr/bin/xlogo"},
       {"windowTitle", "south"}},
      {{"shortcut", "Ctrl+Alt+J"}, {"action", "hide"}, {"scope", "program"}, {"target", "/usr/bin/xlogo"}},
      {{"shortcut", "Ctrl+Alt+W"},
       {"action", "show"},
       {"scope", "window"},
       {"programPath", "/usr/bin/xlogo"},
       {"windowTitle", "north"}},
  };
  // The answers to the registrations don't wait for the file, so the loop is run until the file
  // holds exactly this list.
  ASSERT_TRUE(loop_.run_until([&] { return kept_registrations(file) == expected; })) << contents(file);
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
  // sticky, so none of those three may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0600U) << "readable by its owner only";
#endif

  // Shutting down at exit lets every grab go but keeps the file for the next run.
  service_.shut_down();
  EXPECT_EQ(kept_registrations(file), expected);

  // The next run, before any page: north is another window now (a new id), south is not open.
  windows_now({{"3C", "north", "/usr/bin/xlogo"}, {"4D", "elsewhere", "/usr/bin/xclock"}}, {});
  // The second service gets its own set and event list, so nothing left from the first can pass
  // for its work. Both are declared before it because its callbacks and grabs refer to them.
  std::set<std::string> grabbed;
  std::vector<json> events;
  HotkeyService next(
      [&](std::string_view, const json& payload) { events.push_back(payload); },
      HotkeyCommands{.worker = worker_, .run = [this](std::string_view command, const json& args) -> Answer {
                       const std::lock_guard lock(mutex_);
                       ran_.push_back({std::string(command), args, std::this_thread::get_id()});
                       if (command == "list_windows") return listed(open_windows_);
                       if (command == "list_hidden_windows") return listed(hidden_windows_);
                       return json(nullptr);
                     }});
  next.attach(std::make_unique<FakeGrabs>(grabbed));
  next.keep_in(file);
  // Checked before the loop turns: F and J need no window and are grabbed within the call. W and G
  // name a window by program and title, which first has to be looked up.
  next.register_kept();
  EXPECT_EQ(grabbed, (std::set<std::string>{"Ctrl+Alt+F", "Ctrl+Alt+J"})) << "a program's and click-through at once";
  ASSERT_TRUE(loop_.run_until([&] { return grabbed.size() == 3; }));
  // Ctrl+Alt+G stays out because no window titled "south" is open now, so there is nothing it
  // could act on.
  EXPECT_EQ(grabbed, (std::set<std::string>{"Ctrl+Alt+F", "Ctrl+Alt+J", "Ctrl+Alt+W"}));

  // A press runs on the window found by its program and title.
  next.key("Ctrl+Alt+W", KeyState::pressed);
  ASSERT_TRUE(loop_.run_until([&] { return !events.empty(); }));
  const auto now = ran();
  EXPECT_EQ(now.back().command, "restore_hidden_window");
  // The file held no id. "north" was 1A when it was registered and is 3C now, so this id can only
  // come from the new lookup.
  EXPECT_EQ(now.back().args, (json{{"id", "3C"}}));
  next.shut_down();
}

// Each text below must be read without an exception and without a grab, including a list where
// some entries are nearly right, such as a program action that lacks its target.
TEST_F(Hotkeys, AKeptFileThatIsNoneOfOursRegistersNothing) {
  const TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto file = folder.path() / "hotkeys.json";
  // 100000 open brackets: a reader that used a stack frame for each level could run out of stack
  // here.
  const std::string deep(100000, '[');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "\x01\x02garbage"},
      {"cut short", R"({"hotkeys": [{"shortcut": "Ctrl+Alt+J", "action": "hi)"},
      {"nested deeply", deep},
      {"another shape", R"([{"shortcut": "Ctrl+Alt+J", "action": "clear_click_through"}])"},
      {"entries of the wrong types",
       R"({"hotkeys": [1, "x", null, {"shortcut": 5, "action": "clear_click_through"},
           {"shortcut": "Ctrl+Alt+J", "action": ["hide"], "scope": "program", "target": "/usr/bin/x"},
           {"shortcut": "Ctrl+Alt+K", "action": "hide", "scope": "program"},
           {"shortcut": "Ctrl+Alt+L", "action": "close", "scope": "program", "target": "/usr/bin/x"}]})"},
  };
  service_.keep_in(file);
  attach();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the service reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    service_.register_kept();
    // No entry above asks for a single window, so a wrongly accepted one would be grabbed within
    // the call and the loop need not run first.
    EXPECT_TRUE(grabbed_.empty());
  }
  // A folder in its place, and a FIFO that would block a plain read.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  service_.register_kept();
#ifndef _WIN32
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the test
  // would hang at this call if the service opened the path like a plain file.
  service_.register_kept();
#endif
  EXPECT_TRUE(grabbed_.empty());
}

TEST(Session, TheRecordOfChangedWindowsKeepsItsOrderAndRefusesBadArguments) {
  SessionService service;
  // Answers "bad call" when the arguments can't be taken at all. The errors about single fields
  // expected below therefore come from the operations themselves, as they read each field.
  const auto call = [&](std::string_view name, const json& args) {
    std::optional<Answer> answer;
    const auto* entry = find_entry(SessionService::operations, name);
    auto in = Arguments::of(name, args);
    if (entry == nullptr || !in) return Answer{Failure{"bad call"}};
    entry->run(service, *in, [&](Answer a) { answer = std::move(a); });
    return answer.value_or(Failure{"no answer"});
  };
  const struct {
    const char* name;
    std::string operation;
    json args;
    std::string answer;  // the value's JSON, or the failure text
  } steps[] = {
      {"empty at first", "shell:session.modified_windows", nullptr, "[]"},
      {"mark b", "shell:session.mark_modified", {{"id", "0xb"}, {"modified", true}}, "null"},
      {"mark a", "shell:session.mark_modified", {{"id", "0xa"}, {"modified", true}}, "null"},
      {"mark b again", "shell:session.mark_modified", {{"id", "0xb"}, {"modified", true}}, "null"},
      {"in the order first changed", "shell:session.modified_windows", nullptr, R"(["0xb","0xa"])"},
      {"unmark b", "shell:session.mark_modified", {{"id", "0xb"}, {"modified", false}}, "null"},
      {"unmark one never marked", "shell:session.mark_modified", {{"id", "0xc"}, {"modified", false}}, "null"},
      {"a left", "shell:session.modified_windows", nullptr, R"(["0xa"])"},
      {"no id",
       "shell:session.mark_modified",
       {{"modified", true}},
       "invalid args `id` for command `shell:session.mark_modified`: missing field `id`"},
      {"a flag that is text",
       "shell:session.mark_modified",
       {{"id", "0xd"}, {"modified", "yes"}},
       "invalid args `modified` for command `shell:session.mark_modified`: expected a boolean, got string"},
      {"nothing lost", "shell:session.modified_windows", nullptr, R"(["0xa"])"},
  };
  // All steps share one service, so their order matters. Marking b, a and b again gives b, a;
  // unmarking b leaves a; the two refused calls must then leave that list as it was.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto answer = call(step.operation, step.args);
    // dump() writes compact JSON, so an operation without a result compares as the text "null".
    EXPECT_EQ(answer.ok() ? answer->dump() : answer.text(), step.answer);
  }
}

TEST(WindowTitle, SetsThePagesWindowTitleOnceItExists) {
  std::optional<std::string> title;
  bool exists = false;
  // Returning false says there is no window yet, which the service turns into the failure text
  // expected below; true means the title was set.
  WindowTitleService service([&](const std::string& text) {
    if (!exists) return false;
    title = text;
    return true;
  });
  const auto set = [&](const json& args) {
    std::optional<Answer> answer;
    auto in = Arguments::of("shell:window.set_title", args);
    if (!in) return Answer{in.failure()};
    // Taken by position and not by name, so set_title has to stay first in the service's table.
    WindowTitleService::operations[0].run(service, *in, [&](Answer a) { answer = std::move(a); });
    return answer.value_or(Failure{"no answer"});
  };
  EXPECT_EQ(set({{"title", "Early"}}).text(), "the window main does not exist");
  exists = true;
  EXPECT_EQ(set({{"title", 5}}).text(),
            "invalid args `title` for command `shell:window.set_title`: expected a string, got the number 5");
  // The window exists by now, so the callback would have stored any title it was given. An empty
  // title shows that the number was refused before the callback ran.
  EXPECT_FALSE(title.has_value());
  EXPECT_TRUE(set({{"title", "Tarnly — 窗口"}}).ok());
  // The dash and the Chinese characters must arrive unchanged, byte for byte.
  EXPECT_EQ(title, std::optional<std::string>("Tarnly — 窗口"));
}

}  // namespace
}  // namespace tarnly::host

// The Windows app's parts that run without a web view, on real Wine windows: the
// tray, global hotkeys, and the exit paths that undo every change.
#include "wine_harness.hpp"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "hotkeys/windows_hotkeys.hpp"
#include "shells/windows/app.hpp"
#include "shells/windows/tray.hpp"

namespace tarnly::wine_testing {
namespace {

// The failure's text, or nothing for success: what the user would read.
std::optional<std::string> failure_text(const Result<Done>& result) {
  if (result.ok()) return std::nullopt;
  return result.text();
}

using winshell::Tray;

constexpr UINT tray_icon_message = WM_APP + 1;

// Waits like poll_until, dispatching this thread's messages meanwhile (hotkeys and the
// tray's window live on it).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return poll_until(
      [&] {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
        return done();
      },
      limit);
}

std::wstring menu_text(HMENU menu, UINT item) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, item, text, 256, MF_BYCOMMAND);
  return text;
}

bool icon_registered(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

HICON app_icon() { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512)); }

TEST(WinTray, AddedWithTheChineseLabelsThenTheOnesSetByTheLocale) {
  int shown = 0;
  int quit = 0;
  Tray tray(app_icon(), {.show = [&] { ++shown; }, .quit = [&] { ++quit; }});
  ASSERT_TRUE(tray.added());
  EXPECT_TRUE(icon_registered(tray.window()));
  EXPECT_EQ(menu_text(tray.menu(), Tray::item_show), L"显示主窗口");
  EXPECT_EQ(menu_text(tray.menu(), Tray::item_quit), L"退出程序");
  EXPECT_EQ(GetMenuItemCount(tray.menu()), 2);
  EXPECT_EQ(tray.tooltip(), L"Mellowdesk");

  struct Labels {
    std::string show, quit, tooltip;
  };
  for (const Labels& labels : {Labels{"Show main window", "Quit", "Mellowdesk (en)"},
                               Labels{"إظهار النافذة الرئيسية", "خروج", "Mellowdesk (ar)"}, Labels{"", "", ""}}) {
    SCOPED_TRACE(labels.show);
    EXPECT_EQ(failure_text(tray.relabel(labels.show, labels.quit, labels.tooltip)), std::nullopt);
    EXPECT_EQ(winshell::narrow(menu_text(tray.menu(), Tray::item_show)), labels.show);
    EXPECT_EQ(winshell::narrow(menu_text(tray.menu(), Tray::item_quit)), labels.quit);
    EXPECT_EQ(winshell::narrow(tray.tooltip()), labels.tooltip);
  }

  // Left click, double click and the menu's items reach the actions.
  SendMessageW(tray.window(), tray_icon_message, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  SendMessageW(tray.window(), tray_icon_message, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));
  SendMessageW(tray.window(), tray_icon_message, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
  EXPECT_EQ(shown, 2);
  SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(Tray::item_show, 0), 0);
  SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(Tray::item_quit, 0), 0);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(quit, 1);

  tray.remove();
  EXPECT_FALSE(icon_registered(tray.window()));
  EXPECT_EQ(failure_text(tray.relabel("a", "b", "c")), std::optional<std::string>("系统托盘不可用"));
}

TEST(WinTray, IconAtTheNotificationAreaSize) {
  const winshell::UniqueIcon icon = Tray::load_icon();
  ASSERT_TRUE(icon);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon.get(), &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(colour.bmHeight, GetSystemMetrics(SM_CYSMICON));
}

TEST(WinTray, AddedAgainWhenTheTaskbarComesBack) {
  Tray tray(app_icon(), {});
  ASSERT_TRUE(tray.added());
  // The taskbar went away with every icon (Explorer restarting) …
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray.window();
  data.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_registered(tray.window()));
  // … and announces itself again to every top-level window.
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  EXPECT_TRUE(pump_until([&] { return icon_registered(tray.window()); }));
  EXPECT_TRUE(tray.added());
}

TEST(WinTray, AStrayTaskbarAnnouncementKeepsTheIconThatIsThere) {
  Tray tray(app_icon(), {});
  ASSERT_TRUE(tray.added());
  // Another program broadcasts TaskbarCreated while the taskbar still shows the icon.
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  EXPECT_TRUE(tray.added());
  EXPECT_TRUE(icon_registered(tray.window()));
  EXPECT_TRUE(tray.relabel("Show", "Quit", "Tarnly").ok());
  EXPECT_EQ(tray.tooltip(), L"Tarnly");
}

TEST(WinHotkeys, AcceleratorsMapToVirtualKeys) {
  struct Case {
    const char* text;
    UINT modifiers;
    UINT key;
  };
  const Case cases[] = {
      {"Ctrl+Alt+H", MOD_CONTROL | MOD_ALT, 'H'},
      {"Shift+A", MOD_SHIFT, 'A'},
      {"Ctrl+Shift+Z", MOD_CONTROL | MOD_SHIFT, 'Z'},
      {"Alt+0", MOD_ALT, '0'},
      {"Ctrl+7", MOD_CONTROL, '7'},
      {"Ctrl+Alt+Shift+F1", MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F1},
      {"Alt+F13", MOD_ALT, VK_F13},
      {"Ctrl+F24", MOD_CONTROL, VK_F24},
      {"Ctrl+Space", MOD_CONTROL, VK_SPACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = hotkeys::parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok());
    const auto hotkey = hotkeys::to_win_hotkey(*parsed);
    EXPECT_EQ(hotkey.modifiers, c.modifiers | MOD_NOREPEAT);
    EXPECT_EQ(hotkey.virtual_key, c.key);
  }
}

TEST(WinHotkeys, RefusesTextsOutsideTheGrammarAndUnknownUnregistrations) {
  hotkeys::WindowsHotkeys hotkeys([](const std::string&) {});
  for (const char* text : {"", "H", "Ctrl+", "Win+H", "Alt+Ctrl+H", "Ctrl+F25", "ctrl+h"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(hotkeys.register_accelerator(text).ok());
  }
  EXPECT_EQ(failure_text(hotkeys.unregister_accelerator("Ctrl+Alt+H")),
            std::optional<std::string>("The hotkey \"Ctrl+Alt+H\" is not registered."));
}

struct ProcessCloser {
  void operator()(HANDLE process) const {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
};
using OwnedProcess = std::unique_ptr<std::remove_pointer_t<HANDLE>, ProcessCloser>;

OwnedProcess start(const std::wstring& program, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &info) == FALSE) {
    ADD_FAILURE() << "cannot start " << winshell::narrow(program) << " (" << GetLastError() << ")";
    return nullptr;
  }
  CloseHandle(info.hThread);
  return OwnedProcess(info.hProcess);
}

TEST(WinHotkeys, ACombinationAnotherProgramHoldsIsRefusedWithItsText) {
  const OwnedProcess holder = start(test_directory() + L"tarnly_wine_hotkey_holder.exe", L"holder");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(poll_until([] { return FindWindowW(L"TarnlyHotkeyHolder", L"hotkey holder") != nullptr; }));
  hotkeys::WindowsHotkeys hotkeys([](const std::string&) {});
  EXPECT_EQ(failure_text(hotkeys.register_accelerator("Ctrl+Alt+K")),
            std::optional<std::string>("The hotkey \"Ctrl+Alt+K\" is already in use by another program."));
  EXPECT_TRUE(hotkeys.register_accelerator("Ctrl+Alt+L").ok());
}

// Hands xdotool arguments to the world's key presser (own_world.sh) and waits until
// they have been run.
bool press_keys(const std::wstring& arguments) {
  wchar_t inbox[1024] = {};
  if (GetEnvironmentVariableW(L"TARNLY_XDOTOOL_INBOX", inbox, 1024) == 0) {
    ADD_FAILURE() << "TARNLY_XDOTOOL_INBOX is not set: run the test through own_world.sh";
    return false;
  }
  std::wstring folder = std::wstring(L"Z:") + inbox;
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  const std::wstring draft = folder + L"\\press.tmp";
  const std::string text = winshell::narrow(arguments) + "\n";
  {
    const UniqueHandle file(CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot write " << winshell::narrow(draft);
      return false;
    }
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  const std::wstring done = folder + L"\\press.done";
  DeleteFileW(done.c_str());
  if (MoveFileW(draft.c_str(), (folder + L"\\press.request").c_str()) == FALSE) return false;
  return pump_until([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Gives `window` the keyboard focus, so X key events reach Wine. Wine passes
// SetForegroundWindow to the window manager, which may not grant it (another program
// was active a moment ago); then it is activated from the X side, as a taskbar would.
bool bring_to_front(HWND window) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SetForegroundWindow(window);
    if (pump_until([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(5))) return true;
    // xdotool finds the X window by its title (a regular expression; spaces become "."
    // since the presser splits its arguments at blanks).
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    std::wstring pattern = L"^";
    for (const wchar_t* c = title; *c != 0; ++c) pattern += (*c == L' ') ? L'.' : *c;
    if (!press_keys(L"search --sync --name " + pattern + L"$ windowactivate --sync")) return false;
    if (pump_until([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(5))) return true;
  }
  return false;
}

// xdotool presses the keys on the X display, as a user would. Wine reports the window
// in front before the window manager has given it the X focus, so a press made in that
// gap goes elsewhere; the press is repeated until `victim` is hidden.
bool press_until_hidden(const std::wstring& keys, HWND victim) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!press_keys(keys)) return false;
    if (pump_until([&] { return IsWindowVisible(victim) == FALSE; }, std::chrono::seconds(6))) return true;
  }
  return false;
}

TEST(WinHotkeys, AKeyPressReachesTheHandlerWhichHidesATargetWindow) {
  TargetProcess target({L"title:Hotkey focus", L"title:Hotkey victim"});
  const HWND focus = target.window(L"Hotkey focus");
  const HWND victim = target.window(L"Hotkey victim");
  Host host;
  std::vector<std::string> pressed;
  {
    hotkeys::WindowsHotkeys hotkeys([&](const std::string& accelerator) {
      pressed.push_back(accelerator);
      // A repeated press (see below) may arrive after the window is gone already.
      if (IsWindowVisible(victim) == FALSE) return;
      const auto answer = host.call("hide_window", {{"id", id_of(victim)}});
      EXPECT_TRUE(answer.ok()) << answer.text();
    });
    ASSERT_TRUE(hotkeys.register_accelerator("Ctrl+Alt+J").ok());
    ASSERT_TRUE(bring_to_front(focus));
    EXPECT_TRUE(press_until_hidden(L"key ctrl+alt+j", victim)) << "a press hid the window";
    ASSERT_FALSE(pressed.empty());
    for (const auto& accelerator : pressed) EXPECT_EQ(accelerator, "Ctrl+Alt+J");
  }
  // Released with the service: another registration of it now succeeds.
  EXPECT_NE(RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'J'), FALSE);
  UnregisterHotKey(nullptr, 77);
  engine::restore_all(host.backend, host.state);
}

// The app without its web view, running its event loop on a thread of its own.
class RunningApp {
 public:
  explicit RunningApp(const std::wstring& identifier, host::EventSink page_events = {})
      : app_({.identifier = identifier, .web_view = false, .page_events = std::move(page_events)}) {
    thread_ = std::thread([this] { status_ = app_.run(); });
    EXPECT_TRUE(poll_until([this] { return app_.control_window() != nullptr; }));
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  ~RunningApp() {
    if (thread_.joinable()) {
      PostMessageW(app_.tray_window(), WM_COMMAND, MAKEWPARAM(Tray::item_quit, 0), 0);
      thread_.join();
    }
  }
  winshell::App& app() { return app_; }
  int wait() {
    thread_.join();
    return status_;
  }

 private:
  winshell::App app_;
  std::thread thread_;
  std::atomic<int> status_{-1};
};

bool layered(HWND window) { return (raw_extended_style(window) & WS_EX_LAYERED) != 0; }
bool topmost(HWND window) { return (raw_extended_style(window) & WS_EX_TOPMOST) != 0; }

// What the page's script would send, and the reply text it would get; `source` is the
// document that sends it.
std::string page_call(winshell::App& app, const std::string& command, const nlohmann::json& args = nullptr,
                      const std::string& source = std::string(winshell::page_origin) + "/index.html",
                      std::optional<std::string> secret = std::nullopt) {
  static std::atomic<unsigned> next_call{1};
  const unsigned call = next_call++;
  const nlohmann::json message = {
      {"call", call}, {"secret", secret.value_or(app.call_secret())}, {"command", command}, {"args", args}};
  auto replies = std::make_shared<std::vector<std::string>>();
  auto guard = std::make_shared<std::mutex>();
  app.page_message(source, message.dump(), [replies, guard](std::string reply) {
    const std::lock_guard lock(*guard);
    replies->push_back(std::move(reply));
  });
  const auto count = [&] {
    const std::lock_guard lock(*guard);
    return replies->size();
  };
  EXPECT_TRUE(poll_until([&] { return count() > 0; })) << command << ": no reply";
  const std::lock_guard lock(*guard);
  EXPECT_EQ(replies->size(), 1U) << command;
  if (replies->empty()) return {};
  const auto reply = nlohmann::json::parse(replies->front(), nullptr, false);
  // A message from another document is refused before it is read, so its call is unnamed.
  const bool own_page = source.starts_with(std::string(winshell::page_origin) + "/");
  if (own_page) {
    EXPECT_EQ(reply.value("call", nlohmann::json()), nlohmann::json(call)) << replies->front();
  } else {
    EXPECT_TRUE(reply.value("call", nlohmann::json(0)).is_null()) << replies->front();
  }
  return replies->front();
}

std::string ok_reply(const std::string& value_json) { return R"("ok":true,"value":)" + value_json + "}"; }
bool answered_ok(const std::string& reply) { return reply.find(R"("ok":true)") != std::string::npos; }

TEST(WinAppBridge, ThePagesCallsReachTheRegisteredServicesAndNothingElse) {
  RunningApp running(L"com.plover.tarnly.test-bridge");
  auto& app = running.app();
  EXPECT_EQ(app.access_rights(),
            (std::vector<std::string>{
                "shell:app.log_file", "shell:app.name", "shell:app.restored_at_start", "shell:app.version",
                "shell:global_shortcut.register", "shell:global_shortcut.unregister", "shell:resources.close",
                "shell:session.mark_modified", "shell:session.modified_windows", "shell:updater.check",
                "shell:updater.configured", "shell:updater.download_and_install", "shell:window.set_title"}));
  const std::string refused =
      R"("ok":false,"error":"bridge: calls are accepted only from the app's own page","code":"not_from_app_page"})";
  const struct {
    const char* name;
    std::string command;
    nlohmann::json args;
    std::string source;
    std::optional<std::string> secret;
    std::string reply_end;
  } cases[] = {
      {"app name", "shell:app.name", nullptr, "", std::nullopt, ok_reply(R"("Mellowdesk")")},
      {"restored at start", "shell:app.restored_at_start", nullptr, "", std::nullopt, ok_reply("0")},
      {"title", "shell:window.set_title", {{"title", "Bridge title"}}, "", std::nullopt, ok_reply("null")},
      {"a refused operation", "shell:window.hide", nullptr, "", std::nullopt,
       R"("ok":false,"error":"shell operation shell:window.hide is not allowed","code":"not_allowed"})"},
      {"an unknown command", "no_such_command", nullptr, "", std::nullopt,
       R"("ok":false,"error":"command no_such_command not found","code":"unknown_command"})"},
      {"a bad argument",
       "shell:window.set_title",
       {{"title", 5}},
       "",
       std::nullopt,
       R"("ok":false,"error":"invalid args `title` for command `shell:window.set_title`: expected a string, got the number 5","code":"invalid_arguments"})"},
      {"a window command", "list_hidden_windows", nullptr, "", std::nullopt, ok_reply("[]")},
      // This build has no update server, and the page is told so, as on Linux.
      {"the updater's settings", "shell:updater.configured", nullptr, "", std::nullopt, ok_reply("false")},
      {"the tray's labels",
       "set_tray_locale",
       {{"showLabel", "Show"}, {"quitLabel", "Quit"}, {"tooltip", "Tip"}},
       "",
       std::nullopt,
       ok_reply("null")},
      {"another origin",
       "shell:window.set_title",
       {{"title", "framed"}},
       "https://example.com/index.html",
       std::nullopt,
       refused},
      {"an origin that only starts like ours",
       "shell:window.set_title",
       {{"title", "framed"}},
       std::string(winshell::page_origin) + ".example.com/",
       std::nullopt,
       refused},
      {"a wrong secret", "shell:window.set_title", {{"title", "framed"}}, "", std::string(64, '0'), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = c.source.empty() ? page_call(app, c.command, c.args,
                                                           std::string(winshell::page_origin) + "/index.html", c.secret)
                                               : page_call(app, c.command, c.args, c.source, c.secret);
    EXPECT_TRUE(reply.ends_with(c.reply_end)) << reply;
  }
  EXPECT_EQ(raw_title(app.main_window()), L"Bridge title");
  EXPECT_EQ(menu_text(app.tray()->menu(), Tray::item_show), L"Show");
  EXPECT_EQ(app.tray()->tooltip(), L"Tip");
}

// A registration with its action: a press hides the target in the app itself, with no
// page loaded, and the page's event says that it ran.
TEST(WinAppHotkeys, APressRunsTheRegisteredActionWithoutThePage) {
  TargetProcess target({L"title:Action focus", L"title:Action victim"});
  const HWND focus = target.window(L"Action focus");
  const HWND victim = target.window(L"Action victim");
  std::mutex guard;
  std::vector<nlohmann::json> shortcuts;
  RunningApp running(L"com.plover.tarnly.test-hotkey-action",
                     [&](std::string_view event, const nlohmann::json& payload) {
                       if (event != "global-shortcut") return;
                       const std::lock_guard lock(guard);
                       shortcuts.push_back(payload);
                     });
  auto& app = running.app();
  EXPECT_TRUE(answered_ok(
      page_call(app, "shell:global_shortcut.register",
                {{"shortcut", "Ctrl+Alt+J"}, {"action", "hide"}, {"scope", "window"}, {"target", id_of(victim)}})));
  // The page keeps its record of changed windows in the app.
  EXPECT_TRUE(answered_ok(page_call(app, "shell:session.mark_modified", {{"id", id_of(victim)}, {"modified", true}})));
  EXPECT_TRUE(page_call(app, "shell:session.modified_windows").ends_with(ok_reply("[\"" + id_of(victim) + "\"]")));

  ASSERT_TRUE(bring_to_front(focus));
  EXPECT_TRUE(press_until_hidden(L"key ctrl+alt+j", victim)) << "a press hid the window";
  ASSERT_TRUE(poll_until([&] {
    const std::lock_guard lock(guard);
    return !shortcuts.empty();
  }));
  {
    const std::lock_guard lock(guard);
    // The first press hid the window; a repeated one may find it hidden already.
    EXPECT_EQ(shortcuts.front(), (nlohmann::json{{"shortcut", "Ctrl+Alt+J"}, {"state", "Pressed"}, {"ran", true}}));
    for (const auto& payload : shortcuts) EXPECT_EQ(payload.value("ran", false), true) << payload.dump();
  }
  EXPECT_TRUE(page_call(app, "list_hidden_windows").find(id_of(victim)) != std::string::npos);
  // The orderly exit puts it back.
  PostMessageW(app.tray_window(), WM_COMMAND, MAKEWPARAM(Tray::item_quit, 0), 0);
  EXPECT_EQ(running.wait(), 0);
  EXPECT_NE(IsWindowVisible(victim), FALSE);
}

// The pointer goes to a spot of `window` that the other target window does not cover:
// the targets' windows are cascaded, the first up and left of the second.
bool point_at(HWND window, bool first) {
  RECT bounds{};
  if (GetWindowRect(window, &bounds) == FALSE) return false;
  const POINT spot =
      first ? POINT{bounds.left + 10, (bounds.top + bounds.bottom) / 2} : POINT{bounds.right - 10, bounds.bottom - 10};
  if (SetCursorPos(spot.x, spot.y) == FALSE) return false;
  POINT at{};
  return pump_until([&] { return GetCursorPos(&at) != FALSE && at.x == spot.x && at.y == spot.y; },
                    std::chrono::seconds(5));
}

// The layered alpha of `window`, or -1 where it has none.
int alpha_of(HWND window) {
  if (!layered(window)) return -1;
  const auto attributes = raw_layered(window);
  return attributes ? attributes->alpha : -1;
}

// One opacity mode and what makes a window the one it follows: the active window, or
// the one under the pointer.
struct FollowCase {
  const char* mode;
  bool (*follow_to)(HWND window, bool first);
};

const FollowCase follow_cases[] = {
    {"active", [](HWND window, bool) { return bring_to_front(window); }},
    {"pointer", &point_at},
};

class WinAppOpacityFollows : public ::testing::TestWithParam<FollowCase> {};

TEST_P(WinAppOpacityFollows, OpaqueWhileFollowedThenTheSetOpacityAndTheStylesBackAtQuit) {
  const FollowCase& c = GetParam();
  TargetProcess target({L"title:Follow one", L"title:Follow other"});
  const HWND follower = target.window(L"Follow one");
  const HWND other = target.window(L"Follow other");
  const DWORD original_style = raw_extended_style(follower);
  ASSERT_TRUE(c.follow_to(other, false));

  RunningApp running(L"com.plover.tarnly.test-follow-" + winshell::widen(c.mode));
  auto& app = running.app();
  const std::string abilities = page_call(app, "abilities");
  EXPECT_NE(abilities.find(R"("follow_pointer":true)"), std::string::npos) << abilities;
  EXPECT_NE(abilities.find(R"("follow_active":true)"), std::string::npos) << abilities;
  ASSERT_TRUE(answered_ok(page_call(app, "set_window_opacity", {{"id", id_of(follower)}, {"opacity", 40}})));
  const int set_alpha = alpha_of(follower);
  ASSERT_EQ(set_alpha, 102);
  ASSERT_TRUE(answered_ok(page_call(app, "set_window_opacity_mode", {{"id", id_of(follower)}, {"mode", c.mode}})));
  EXPECT_EQ(alpha_of(follower), set_alpha) << "another window is followed";
  // Under Wine 8 the first foreground change after the hooks are set reaches them
  // not at all (seen here every run; the cause lies in Wine and is not pinned down),
  // later ones do: one change goes first there. Windows takes the strict path.
  if (running_under_wine() && std::string_view(c.mode) == "active") {
    ASSERT_TRUE(c.follow_to(follower, true));
    ASSERT_TRUE(c.follow_to(other, false));
    ASSERT_TRUE(pump_until([&] { return alpha_of(follower) == set_alpha; }));
  }

  // Twice round, so that the way back to opaque works after a first one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(c.follow_to(follower, true));
    EXPECT_TRUE(pump_until([&] { return alpha_of(follower) == 255; }))
        << "alpha " << alpha_of(follower) << ", in front: " << (GetForegroundWindow() == follower);
    ASSERT_TRUE(c.follow_to(other, false));
    EXPECT_TRUE(pump_until([&] { return alpha_of(follower) == set_alpha; })) << "alpha " << alpha_of(follower);
  }

  // The quit undoes the opacity: the window's own styles come back.
  PostMessageW(app.tray_window(), WM_COMMAND, MAKEWPARAM(Tray::item_quit, 0), 0);
  EXPECT_EQ(running.wait(), 0);
  EXPECT_EQ(raw_extended_style(follower), original_style);
}

INSTANTIATE_TEST_SUITE_P(Modes, WinAppOpacityFollows, ::testing::ValuesIn(follow_cases),
                         [](const auto& named) { return std::string(named.param.mode); });

void ensure_own_console() {
  // A console of this process alone, so the event reaches nobody else.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
}

TEST(WinAppExit, EveryExitPathRestoresTheWindowsAndEndsWithZero) {
  struct Case {
    const char* name;
    // Ends the app; true when the windows must be restored already when it returns.
    std::function<bool(winshell::App&)> end;
  };
  const Case cases[] = {
      {"quit from the tray menu",
       [](winshell::App& app) {
         PostMessageW(app.tray_window(), WM_COMMAND, MAKEWPARAM(Tray::item_quit, 0), 0);
         return false;
       }},
      {"end of session",
       [](winshell::App& app) {
         EXPECT_EQ(SendMessageW(app.main_window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
         SendMessageW(app.main_window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
         return true;
       }},
      {"the installer's quit request",
       [](winshell::App&) {
         const HWND instance =
             FindWindowExW(HWND_MESSAGE, nullptr, L"TarnlyInstanceWindow", L"com.plover.tarnly.test-exit");
         EXPECT_NE(instance, nullptr);
         PostMessageW(instance, RegisterWindowMessageW(L"com.plover.tarnly.test-exit.quit"), 0, 0);
         return false;
       }},
      {"console Ctrl+C",
       [](winshell::App&) {
         ensure_own_console();
         EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetProcess target({L"title:Exit translucent", L"title:Exit pinned", L"title:Exit hidden"});
    const HWND translucent = target.window(L"Exit translucent");
    const HWND pinned = target.window(L"Exit pinned");
    const HWND hidden = target.window(L"Exit hidden");
    RunningApp running(L"com.plover.tarnly.test-exit");
    auto& app = running.app();
    ASSERT_TRUE(answered_ok(page_call(app, "set_window_opacity", {{"id", id_of(translucent)}, {"opacity", 40}})));
    ASSERT_TRUE(answered_ok(page_call(app, "set_window_topmost", {{"id", id_of(pinned)}, {"topmost", true}})));
    ASSERT_TRUE(answered_ok(page_call(app, "hide_window", {{"id", id_of(hidden)}})));
    ASSERT_TRUE(layered(translucent));
    ASSERT_TRUE(topmost(pinned));
    ASSERT_TRUE(poll_until([&] { return IsWindowVisible(hidden) == FALSE; }));

    const bool restored_on_return = c.end(app);
    const auto restored = [&] { return !layered(translucent) && !topmost(pinned) && IsWindowVisible(hidden) != FALSE; };
    if (restored_on_return) {
      EXPECT_TRUE(restored()) << "restored before the handler returned";
    }
    EXPECT_EQ(running.wait(), 0);
    EXPECT_TRUE(poll_until(restored));
    // The guardian goes with the clean exit, though this process lives on.
    EXPECT_TRUE(poll_until([] { return guardians(GetCurrentProcessId()).empty(); })) << "a guardian outlived the exit";
    EXPECT_FALSE(IsWindow(app.tray_window()) && IsWindowVisible(app.main_window()));
  }
}

}  // namespace
}  // namespace tarnly::wine_testing

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_core.hpp"
#include "common/log_file.hpp"
#include "host/page_release.hpp"
#include "shells/windows/command_pipe.hpp"
#include "shells/windows/main_window.hpp"
#include "shells/windows/single_instance.hpp"
#include "shells/windows/tray.hpp"
#include "shells/windows/ui_thread.hpp"
#include "shells/windows/webview.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The page's origin.
inline constexpr char page_origin[] = "https://app.tarnly.invalid";

// The Windows app: the shell's own parts (single instance, the main window with its web
// view, the tray, the message loop) around the portable app core over the Win32
// backend. Every exit trigger (tray quit, end of session, console control events, an
// installer starting) ends in the core's one exit, which undoes every change before
// the services stop and the process ends.
//
// The members are declared in the order they come up (each uses only those above it)
// and go in the reverse order.
class App {
 public:
  struct Options {
    // Names the single instance (its mutex and window).
    std::wstring identifier;
    // The web view and its page; tests of the host's parts run without them.
    bool web_view = true;
    // Also gets every event sent to the page (tests without a web view watch them here).
    host::EventSink page_events;
    // Other update settings than this build's (tests only).
    std::optional<updater::Settings> updater_settings;
    // `tarnly --tray`: the main window is not shown at start, only the tray icon.
    bool start_in_tray = false;
  };

  explicit App(Options options);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The whole life: a second launch hands over and answers 0; otherwise the event
  // loop runs until an exit and its code is answered (non-zero when the web view
  // could not start). Call once, on the thread that is to own the windows.
  int run();

  // Any thread: one message of the page, sent by the document at `source`, as the web
  // view hands it over; the bridge decides it on the event-loop thread and `deliver`
  // gets the one reply text there. (Tests of the app without a web view stand in for
  // the page with it, and with the secret only the page's script holds.)
  void page_message(std::string source, std::string message, host::BridgeCore::Deliver deliver);
  [[nodiscard]] const std::string& call_secret() const { return core_.bridge().secret(); }

  // The shell operations the page may call: the registered services' tables.
  [[nodiscard]] std::vector<std::string> access_rights() const { return core_.bridge().access_rights(); }
  // Set once the app's windows exist (the running state), until the exit.
  [[nodiscard]] HWND main_window() const;
  [[nodiscard]] HWND tray_window() const;
  [[nodiscard]] HWND control_window() const;
  [[nodiscard]] Tray* tray() const { return tray_.get(); }
  // How many windows the start put back from a killed run's journal.
  [[nodiscard]] std::uint32_t restored_at_start() const { return core_.restored_at_start(); }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void open_key_grabs(host::HotkeyService& hotkeys);
  void start_web_view();
  void main_window_hidden(bool hidden);
  void web_view_failed(std::string_view step, HRESULT code);
  void web_view_gave_up(std::string_view step, HRESULT code);
  void log(std::string_view text);
  void to_page(std::string_view event, const nlohmann::json& payload);
  // The exit work, once: the core's exit, then the tray and the window.
  void exit_work();

  Options options_;
  // The field log: each start's versions, the web view's steps and failures.
  std::unique_ptr<LogFile> log_ = LogFile::open_default();
  // Every thread hands UI work to the event loop here.
  UiThread ui_;
  // 1. single instance: a second launch shows this instance's window.
  SingleInstance instance_;
  // 2. the app core over the Win32 backend: state, rules, commands, services, bridge.
  app::AppCore core_;
  // 3. made once the loop runs.
  UniqueIcon large_icon_, small_icon_, tray_icon_;
  UniqueWindow control_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<WebView> web_view_;
  // The command line's pipe, while this instance runs and until its exit begins.
  std::unique_ptr<CommandPipe> command_pipe_;
  std::atomic<HWND> main_handle_{nullptr}, tray_handle_{nullptr}, control_handle_{nullptr};
  // How long the hidden window keeps its web view.
  int release_page_after_ms_ = host::release_page_after_ms();
};

}  // namespace tarnly::winshell

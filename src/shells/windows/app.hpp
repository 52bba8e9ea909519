#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_surface.hpp"
#include "engine/backends/windows/win32_backend.hpp"
#include "engine/opacity_state.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "shells/windows/global_hotkeys.hpp"
#include "shells/windows/main_window.hpp"
#include "shells/windows/single_instance.hpp"
#include "shells/windows/tray.hpp"
#include "shells/windows/webview.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The Windows app: single instance, the managed OpacityState over the Win32 backend,
// the command surface, the main window with its web view, the tray, global hotkeys,
// and the one orderly exit (tray quit, end of session, console control events), which
// runs restore_all before the process ends.
class App {
 public:
  struct Options {
    // Names the single instance (its mutex and window).
    std::wstring identifier;
    // The web view and its page; tests of the host's parts run without them.
    bool web_view = true;
  };

  explicit App(Options options);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The whole life: a second launch hands over and answers 0; otherwise the event
  // loop runs until an exit and its code is answered (non-zero when the web view
  // could not start). Call once, on the thread that is to own the windows.
  int run();

  // Any thread: one page command (the engine serialises on its registry locks).
  commands::Answer dispatch(std::string_view command, const nlohmann::json& args);
  // Set once the app's windows exist (the running state), until the exit.
  [[nodiscard]] HWND main_window() const;
  [[nodiscard]] HWND tray_window() const;
  [[nodiscard]] HWND control_window() const;
  [[nodiscard]] Tray* tray() const { return tray_.get(); }
  [[nodiscard]] GlobalHotkeys* hotkeys() const { return hotkeys_.get(); }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  class TraySlot final : public commands::TrayLabels {
   public:
    std::atomic<Tray*> tray{nullptr};
    std::optional<std::string> relabel(const std::string& show, const std::string& quit,
                                       const std::string& tooltip) override;
  };

  void start_web_view();
  void web_view_failed(std::string_view step, HRESULT code);
  void on_page_message(const std::wstring& source, const std::string& text);
  void reply(const nlohmann::json& id, const commands::Answer& answer);
  void emit(std::string_view event, const nlohmann::json& payload);
  commands::Answer shell_operation(const std::string& operation, const nlohmann::json& args);
  // The exit work, once: services, restore_all, tray and window clean-up.
  void exit_work();

  Options options_;
  engine::windows::Win32Backend backend_;
  engine::OpacityState state_;
  TraySlot tray_slot_;
  engine::RuleBook rules_;
  engine::RulesStore rules_store_;
  commands::CommandSurface commands_{backend_, state_, &tray_slot_, &rules_store_};
  SingleInstance instance_;
  UniqueIcon large_icon_, small_icon_;
  UniqueWindow control_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<GlobalHotkeys> hotkeys_;
  std::unique_ptr<WebView> web_view_;
  std::atomic<HWND> main_handle_{nullptr}, tray_handle_{nullptr}, control_handle_{nullptr};
  bool exited_ = false;
};

// The page's origin, and the script that gives the page `window.tarnly`.
inline constexpr wchar_t page_origin[] = L"https://app.tarnly.invalid";
std::wstring bridge_script();

}  // namespace tarnly::winshell

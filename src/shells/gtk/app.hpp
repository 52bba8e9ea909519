#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_surface.hpp"
#include "common/log_file.hpp"
#include "engine/opacity_state.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "engine/window_backend.hpp"
#include "host/app_info_service.hpp"
#include "host/bridge_core.hpp"
#include "host/hotkey_service.hpp"
#include "host/session_service.hpp"
#include "host/updater_service.hpp"
#include "host/window_title_service.hpp"
#include "shells/gtk/app_window.hpp"
#include "shells/gtk/bridge.hpp"
#include "shells/gtk/context.hpp"
#include "shells/gtk/display_loss.hpp"
#include "shells/gtk/single_instance.hpp"
#include "shells/gtk/startup_timings.hpp"
#include "shells/gtk/tray.hpp"
#include "shells/gtk/ui_thread.hpp"

namespace tarnly::shell {

// set_tray_locale's way to the tray, which exists only once the set-up hook ran.
class TraySlot final : public commands::TrayLabels {
 public:
  void fill(Tray* tray) { tray_.store(tray); }
  Result<Done> relabel(const std::string& show, const std::string& quit, const std::string& tooltip) override;

 private:
  std::atomic<Tray*> tray_{nullptr};
};

// The app on GTK. The members are declared in the order they come up (each uses only
// those above it) and go in the reverse order.
//
// Start-up, in run(): the context is built on its own 8 MiB stack; the application is
// claimed (a second launch ends there with 0, after the running instance shows its
// window); the event loop starts; on_ready() creates the window `main`, opens the
// hotkeys' X connection and creates the tray. Exit: on_exit() stops the page's calls,
// undoes every change to foreign windows and removes the tray.
class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Runs until quit; answers the process exit code.
  int run();

 private:
  void on_ready();
  void start_rules();
  void on_exit();
  void show_main_window();
  // The orderly exit through the event loop.
  void quit();
  void to_page(std::string_view event, const nlohmann::json& payload);

  // The field log: each start's versions.
  std::unique_ptr<LogFile> log_ = LogFile::open_default();
  // The start-up benchmark's figures (null unless it asked for them).
  std::unique_ptr<StartupTimings> timings_ = StartupTimings::from_environment();
  // Every thread hands UI work to the event loop here.
  UiThread ui_;
  // 1. single instance: a second launch shows this instance's window.
  SingleInstance single_instance_;
  // 2. global hotkeys: no shortcuts at start; the page registers them with their actions,
  //    which then run here on a press (on the commands' worker, declared below).
  host::HotkeyService hotkeys_;
  // 3. updater: its settings are compiled in.
  host::UpdaterService updater_;
  // 4. managed state: the one OpacityState, empty, and the session's window backend.
  engine::OpacityState state_;
  std::unique_ptr<engine::WindowBackend> backend_;
  // The rules per program, from the host's rules file; a bad entry is left out and logged.
  engine::RuleBook rules_;
  engine::RulesStore rules_store_;
  // 5. the commands, and the shell services the page may call.
  TraySlot tray_slot_;
  commands::CommandSurface commands_;
  // How many windows the start put back from a killed run's journal (for the page).
  std::atomic<std::uint32_t> restored_at_start_{0};
  host::AppInfoService app_info_;
  host::WindowTitleService window_title_;
  host::SessionService session_;
  host::BridgeCore bridge_core_;
  Bridge bridge_;
  // The compiled-in configuration, page files and icon.
  std::optional<AppContext> context_;
  // 6. made by the set-up hook once the loop runs.
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<Tray> tray_;
  // Undoes every change over the backend's own connection if GTK's connection breaks.
  std::optional<DisplayLossGuard> display_loss_;
  int failure_status_ = 0;
};

}  // namespace tarnly::shell

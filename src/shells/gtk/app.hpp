#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app_core.hpp"
#include "common/log_file.hpp"
#include "shells/gtk/app_window.hpp"
#include "shells/gtk/bridge.hpp"
#include "shells/gtk/command_channel.hpp"
#include "shells/gtk/context.hpp"
#include "shells/gtk/display_loss.hpp"
#include "shells/gtk/single_instance.hpp"
#include "shells/gtk/startup_timings.hpp"
#include "shells/gtk/tray.hpp"
#include "shells/gtk/ui_thread.hpp"

namespace tarnly::shell {

// The app on GTK: the shell's own parts (window, web view, tray, single instance, the
// GLib loop) around the portable app core. The members are declared in the order they
// come up (each uses only those above it) and go in the reverse order.
//
// Start-up, in run(): the context is built on its own 8 MiB stack; the application is
// claimed (a second launch ends there with 0, after the running instance shows its
// window); the event loop starts; on_ready() starts the app core (recovery, rules, the
// hotkeys' X connection), creates the window `main` and the tray. Exit: on_exit() runs
// the core's exit, then removes the tray and hides the window.
class App {
 public:
  // `start_in_tray`: the window is not shown at start, only the tray icon.
  explicit App(bool start_in_tray = false);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs until quit; answers the process exit code.
  int run();

 private:
  void on_ready();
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
  // 2. the app core over the X11 backend: state, rules, commands, services, bridge.
  app::AppCore core_;
  Bridge bridge_;
  // The command line's calls, from the claim on (they wait until the core has started).
  std::optional<CommandChannel> command_channel_;
  bool start_in_tray_ = false;
  // The compiled-in configuration, page files and icon.
  std::optional<AppContext> context_;
  // 3. made by the set-up hook once the loop runs.
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<Tray> tray_;
  // Undoes every change over the backend's own connection if GTK's connection breaks.
  std::optional<DisplayLossGuard> display_loss_;
  int failure_status_ = 0;
};

}  // namespace tarnly::shell

#include "run.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "commands/command_surface.hpp"
#include "engine/engine.hpp"
#include "engine/opacity_state.hpp"
#include "engine/program_rules.hpp"
#include "engine/rules_store.hpp"
#include "recovery/recovery.hpp"
#include "shells/gtk/app_services.hpp"
#include "shells/gtk/app_window.hpp"
#include "shells/gtk/bridge.hpp"
#include "shells/gtk/context.hpp"
#include "shells/gtk/single_instance.hpp"
#include "shells/gtk/ui_thread.hpp"
#include "engine/backends/unavailable/unavailable_backend.hpp"
#include "shell_config.hpp"
#include "tray.hpp"
#if TARNLY_HAVE_X11
#include "engine/backends/x11/x11_backend.hpp"
#endif
#if TARNLY_HAVE_HOTKEYS
#include "shells/gtk/hotkey_service.hpp"
#endif
#if TARNLY_HAVE_UPDATER
#include "shells/gtk/updater_service.hpp"
#endif

namespace tarnly {
namespace {

std::unique_ptr<engine::WindowBackend> make_window_backend() {
#if TARNLY_HAVE_X11
  return engine::x11::make_backend();
#else
  return std::make_unique<shell::UnavailableBackend>("this build has no window backend for the session");
#endif
}

// set_tray_locale's way to the tray, which exists only once the set-up hook ran.
class TraySlot final : public commands::TrayLabels {
 public:
  void fill(Tray* tray) { tray_.store(tray); }
  std::optional<std::string> relabel(const std::string& show, const std::string& quit,
                                     const std::string& tooltip) override {
    Tray* tray = tray_.load();
    if (tray == nullptr) return std::string(engine::error_text(engine::EngineError::tray_unavailable));
    return tray->relabel(show, quit, tooltip);
  }

 private:
  std::atomic<Tray*> tray_{nullptr};
};

class StopOnExit {
 public:
  explicit StopOnExit(std::function<void()> stop) : stop_(std::move(stop)) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { stop_(); }

 private:
  std::function<void()> stop_;
};

gboolean quit_on_signal(gpointer instance) {
  static_cast<shell::SingleInstance*>(instance)->quit();
  return G_SOURCE_CONTINUE;
}

int run_app() {
  shell::UiThread ui;
  std::unique_ptr<shell::AppWindow> window;
  std::unique_ptr<Tray> tray;
  std::optional<shell::AppContext> context;
  int failure_status = 0;
  std::atomic<std::uint32_t> restored_at_start{0};

  const auto show_main_window = [&] {
    if (window) window->show();
  };

  // ---- registrations, in the order the services come up ----
  // 1. single instance: a second launch shows this instance's window.
  std::unique_ptr<shell::SingleInstance> single_instance;
  shell::SingleInstance::Hooks hooks;
  hooks.second_launch = show_main_window;
  // Services send events to the page through the bridge, which exists from step 5.
  std::unique_ptr<shell::Bridge> bridge;
  const shell::EventSink to_page = [&bridge](std::string_view event, const nlohmann::json& payload) {
    if (bridge) bridge->emit(event, payload);
  };
  // 2. global hotkeys: no shortcuts at start; the page registers them.
#if TARNLY_HAVE_HOTKEYS
  std::unique_ptr<shell::HotkeyService> hotkeys;
#endif
  // 3. updater: its settings are compiled in.
#if TARNLY_HAVE_UPDATER
  shell::UpdaterService updater(ui, to_page, [&] { single_instance->quit(); });
#endif
  // 4. managed state: the one OpacityState, empty.
  engine::OpacityState state;
  const auto backend = make_window_backend();
  // The rules per program, from the host's rules file; a bad entry is left out and logged.
  engine::RuleBook rules;
  engine::RulesStore rules_store(rules, engine::default_rules_file(),
                                 [](const std::string& line) { std::cerr << "tarnly: " << line << '\n'; });
  // 5. the commands, and the shell operations the page may call.
  TraySlot tray_slot;
  commands::CommandSurface commands(*backend, state, &tray_slot, &rules_store);
  bridge = std::make_unique<shell::Bridge>(ui, commands, config::page_access_rights);
  shell::AppInfoService app_info([&restored_at_start] { return restored_at_start.load(); });
  shell::WindowTitleService window_title([&] { return window ? window->window() : nullptr; });
  bridge->add_service(app_info);
  bridge->add_service(window_title);
#if TARNLY_HAVE_UPDATER
  bridge->add_service(updater);
#endif
  // Whatever way run ends, the bridge and its services stop before what they use goes.
  const StopOnExit stop_bridge([&] {
    backend->stop_watching();
    bridge->shut_down();
  });
  // New windows and the rules at start reach the engine on the commands' worker, so
  // they take the same locks and paths as the page's commands.
  const auto start_rules = [&] {
    rules_store.load();
    (void)bridge->run_with_commands([&] {
      if (backend->unavailable_reason().empty()) engine::apply_rules_to_open_windows(*backend, state, rules);
    });
    (void)backend->watch_new_windows([&](engine::WindowHandle appeared) {
      (void)bridge->run_with_commands([&, appeared] { engine::window_appeared(*backend, state, rules, appeared); });
    });
  };

  // The loop has started: the shell creates the window `main`, then 6. the set-up
  // hook creates the tray.
  hooks.ready = [&] {
    // Only in the instance that runs: a second launch must not touch windows.
    start_rules();
    const bool automation = [] {
      const char* value = std::getenv("TARNLY_AUTOMATION");
      return value != nullptr && std::string_view(value) == "1";
    }();
#if TARNLY_HAVE_HOTKEYS
    // Its X connection is opened only in the instance that runs.
    hotkeys = std::make_unique<shell::HotkeyService>(to_page);
    bridge->add_service(*hotkeys);
#endif
    window = std::make_unique<shell::AppWindow>(single_instance->application(), *bridge, context->icon_list(),
                                                shell::AppWindow::Options{.automation = automation});
    try {
      tray = std::make_unique<Tray>(ui, context->tray_image(),
                                    Tray::Actions{.show = show_main_window, .quit = [&] { single_instance->quit(); }});
      tray_slot.fill(tray.get());
    } catch (const std::exception& error) {
      std::cerr << "tarnly: the tray cannot be created: " << error.what() << '\n';
      failure_status = 1;
      single_instance->quit();
    }
  };
  // 7. the window-event hook (close → hide) lives in AppWindow.
  // 8. the exit event: stop the page's calls, undo every change, remove the tray.
  hooks.exit = [&] {
    tray_slot.fill(nullptr);
    ui.close();
    // No new window is taken on once the undo begins.
    backend->stop_watching();
    bridge->shut_down();
    engine::restore_all(*backend, state);
    if (tray) tray->remove();
    if (window) window->hide();
  };
  single_instance = std::make_unique<shell::SingleInstance>(std::move(hooks));

  // ---- the compiled-in context, built on its own 8 MiB stack ----
  try {
    context = shell::build_context_on_big_stack();
  } catch (const std::exception& error) {
    std::cerr << "tarnly: building the compiled-in context failed: " << error.what() << '\n';
    return 1;
  }

  // ---- building the application: a second launch ends here ----
  try {
    if (!single_instance->claim()) return 0;
  } catch (const std::exception& error) {
    std::cerr << "tarnly: " << error.what() << '\n';
    return 1;
  }

  // Before anything can change a window: what a killed app and its guardian left is
  // put back, and from now on every change is journalled and guarded.
  std::uint32_t restored = 0;
  const auto protection = recovery::Protection::start(*backend, state.journal, restored);
  restored_at_start.store(restored);

  // Termination requests and the end of the session take the orderly exit path.
  const shell::SourceHandle on_term(g_unix_signal_add(SIGTERM, quit_on_signal, single_instance.get()));
  const shell::SourceHandle on_int(g_unix_signal_add(SIGINT, quit_on_signal, single_instance.get()));
  const shell::SourceHandle on_hup(g_unix_signal_add(SIGHUP, quit_on_signal, single_instance.get()));

  const int status = single_instance->run();
  return failure_status != 0 ? failure_status : status;
}

}  // namespace

void run() { std::exit(run_app()); }

}  // namespace tarnly

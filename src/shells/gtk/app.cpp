#include "shells/gtk/app.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "engine/backends/choose_backend.hpp"
#include "engine/engine.hpp"
#include "host/call_secret.hpp"
#include "recovery/recovery.hpp"
#include "shell_config.hpp"
#include "shells/gtk/hotkey_service.hpp"

namespace tarnly::shell {
namespace {

gboolean quit_on_signal(gpointer instance) {
  static_cast<SingleInstance*>(instance)->quit();
  return G_SOURCE_CONTINUE;
}

bool automation_requested() {
  const char* value = std::getenv("TARNLY_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

// How long the hidden window keeps its page: the compiled-in time, or the tests' own.
int release_page_after_ms() {
  const char* value = std::getenv("TARNLY_TEST_RELEASE_PAGE_AFTER_MS");
  if (value == nullptr) return config::release_page_after_hidden_ms;
  int parsed = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size() || parsed < 0)
    return config::release_page_after_hidden_ms;
  return parsed;
}

}  // namespace

Result<Done> TraySlot::relabel(const std::string& show, const std::string& quit, const std::string& tooltip) {
  Tray* tray = tray_.load();
  if (tray == nullptr) return engine::failure(engine::EngineError::tray_unavailable);
  return tray->relabel(show, quit, tooltip);
}

App::App()
    : single_instance_(SingleInstance::Hooks{
          .ready = [this] { on_ready(); },
          .second_launch = [this] { show_main_window(); },
          .exit = [this] { on_exit(); },
      }),
      hotkeys_([this](std::string_view event, const nlohmann::json& payload) { to_page(event, payload); }, ui_,
               host::HotkeyCommands{
                   .queue = [this](std::function<void()> job) { return bridge_core_.run_with_commands(std::move(job)); },
                   .run = [this](std::string_view command,
                                 const nlohmann::json& args) { return commands_.dispatch(command, args); },
               }),
      updater_(
          ui_, [this](std::string_view event, const nlohmann::json& payload) { to_page(event, payload); },
          [this] { quit(); }),
      backend_(engine::choose_backend()),
      rules_store_(rules_, engine::default_rules_file(),
                   [](const std::string& line) { std::cerr << "tarnly: " << line << '\n'; }),
      commands_(*backend_, state_, &tray_slot_, &rules_store_),
      app_info_([this] { return restored_at_start_.load(); }, [this] { return backend_->window_system(); },
                log_ ? log_->path().string() : std::string()),
      window_title_([this](const std::string& title) {
        if (!window_ || window_->window() == nullptr) return false;
        gtk_window_set_title(window_->window(), title.c_str());
        return true;
      }),
      bridge_core_(ui_, commands_, host::make_call_secret(),
                   std::string(config::page_scheme) + "://" + std::string(config::page_host)),
      bridge_(bridge_core_) {
  bridge_core_.add_service(app_info_);
  bridge_core_.add_service(window_title_);
  bridge_core_.add_service(session_);
  bridge_core_.add_service(hotkeys_);
  bridge_core_.add_service(updater_);
}

// Whatever way run ends, the bridge and its services stop before what they use goes.
App::~App() {
  backend_->stop_watching();
  bridge_core_.shut_down();
}

int App::run() {
  // The compiled-in context, built on its own 8 MiB stack.
  try {
    const auto started = StartupTimings::Clock::now();
    context_ = build_context_on_big_stack();
    if (timings_) timings_->record("context_thread", StartupTimings::since(started));
  } catch (const std::exception& error) {
    std::cerr << "tarnly: building the compiled-in context failed: " << error.what() << '\n';
    return 1;
  }

  // Building the application: a second launch ends here.
  try {
    if (!single_instance_.claim()) return 0;
  } catch (const std::exception& error) {
    std::cerr << "tarnly: " << error.what() << '\n';
    return 1;
  }

  if (log_) {
    log_->write("Tarnly " + std::string(config::identity.version) + " started; WebKitGTK " +
                std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  }

  // Before anything can change a window: what a killed app and its guardian left is
  // put back, and from now on every change is journalled and guarded.
  std::uint32_t restored = 0;
  const auto protection = recovery::Protection::start(*backend_, state_.journal, restored);
  restored_at_start_.store(restored);

  // Termination requests and the end of the session take the orderly exit path.
  const SourceHandle on_term(g_unix_signal_add(SIGTERM, quit_on_signal, &single_instance_));
  const SourceHandle on_int(g_unix_signal_add(SIGINT, quit_on_signal, &single_instance_));
  const SourceHandle on_hup(g_unix_signal_add(SIGHUP, quit_on_signal, &single_instance_));

  const int status = single_instance_.run();
  return failure_status_ != 0 ? failure_status_ : status;
}

// The set-up hook: the loop has started and this is the instance that runs.
void App::on_ready() {
  // Only in the instance that runs: a second launch must not touch windows.
  display_loss_.emplace([this] {
    bridge_core_.stop_commands();
    engine::restore_all(*backend_, state_);
  });
  start_rules();
  start_x11_hotkeys(hotkeys_);
  window_ = std::make_unique<AppWindow>(single_instance_.application(), bridge_, context_->icon_list(),
                                        AppWindow::Options{
                                            .automation = automation_requested(),
                                            .release_after_ms = release_page_after_ms(),
                                            // The offer the page held goes with the page.
                                            .before_release = [this] { updater_.release_offers(); },
                                            .timings = timings_.get(),
                                        });
  try {
    tray_ = std::make_unique<Tray>(ui_, context_->tray_image(),
                                   Tray::Actions{.show = [this] { show_main_window(); }, .quit = [this] { quit(); }});
    tray_slot_.fill(tray_.get());
  } catch (const std::exception& error) {
    std::cerr << "tarnly: the tray cannot be created: " << error.what() << '\n';
    failure_status_ = 1;
    quit();
  }
}

// New windows and the rules at start reach the engine on the commands' worker, so they
// take the same locks and paths as the page's commands.
void App::start_rules() {
  rules_store_.load();
  (void)bridge_core_.run_with_commands([this] {
    if (backend_->unavailable_reason().empty()) engine::apply_rules_to_open_windows(*backend_, state_, rules_);
  });
  (void)backend_->watch_new_windows([this](engine::WindowHandle appeared) {
    (void)bridge_core_.run_with_commands([this, appeared] { engine::window_appeared(*backend_, state_, rules_, appeared); });
  });
}

// The exit event: stop the page's calls, undo every change, remove the tray. The
// window-event hook (close → hide) lives in AppWindow.
void App::on_exit() {
  display_loss_.reset();
  tray_slot_.fill(nullptr);
  ui_.close();
  // No new window is taken on once the undo begins.
  backend_->stop_watching();
  bridge_core_.stop_commands();
  // A launch from now on starts a new instance; it waits for the undo journal's lock,
  // which this process holds until its undo below is done.
  single_instance_.release();
  engine::restore_all(*backend_, state_);
  // Only now what may wait for the network: an update check or download ends here.
  bridge_core_.shut_down();
  if (tray_) tray_->remove();
  if (window_) window_->hide();
}

void App::show_main_window() {
  if (window_) window_->show();
}

void App::quit() { single_instance_.quit(); }

void App::to_page(std::string_view event, const nlohmann::json& payload) { bridge_.emit(event, payload); }

}  // namespace tarnly::shell

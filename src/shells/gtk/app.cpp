#include "shells/gtk/app.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "engine/backends/choose_backend.hpp"
#include "host/page_release.hpp"
#include "hotkeys/session_key_grabs.hpp"
#include "recovery/recovery.hpp"
#include "shell_config.hpp"

namespace tarnly::shell {
namespace {

gboolean quit_on_signal(gpointer instance) {
  static_cast<SingleInstance*>(instance)->quit();
  return G_SOURCE_CONTINUE;
}

// The page's last picture, in the app's private state folder; none without that folder.
std::optional<PagePictureFile> kept_picture_file() {
  const auto folder = recovery::app_state_folder();
  if (!folder.ok()) return std::nullopt;
  return PagePictureFile(*folder / "page-picture", std::string(config::identity.version));
}

bool automation_requested() {
  const char* value = std::getenv("TARNLY_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

App::App(bool start_in_tray)
    : single_instance_(SingleInstance::Hooks{
          .ready = [this] { on_ready(); },
          .second_launch = [this] { show_main_window(); },
          .exit = [this] { on_exit(); },
      }),
      core_(app::Port{
          .loop = ui_,
          .backend = engine::choose_backend(),
          .page_origin = std::string(config::page_scheme) + "://" + std::string(config::page_host),
          .page_events = [this](std::string_view event, const nlohmann::json& payload) { to_page(event, payload); },
          .set_window_title =
              [this](const std::string& title) {
                if (!window_ || window_->window() == nullptr) return false;
                gtk_window_set_title(window_->window(), title.c_str());
                return true;
              },
          .quit = [this] { quit(); },
          .open_key_grabs = [](host::HotkeyService& hotkeys) { hotkeys::open_session_key_grabs(hotkeys); },
          .close_loop = [this] { ui_.close(); },
          // A launch from now on starts a new instance; it waits for the undo journal's
          // lock, which this process holds until its undo is done.
          .release_page = [this] { single_instance_.release(); },
          .log_file = log_ ? log_->path().string() : std::string(),
      }),
      bridge_(core_.bridge()),
      start_in_tray_(start_in_tray) {}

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

  // The command line's interface is on the bus before the name is, so a call sent as soon
  // as the name has an owner finds it. GApplication registers on this same shared
  // connection.
  GErrorSlot bus_error;
  if (const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out())); bus) {
    try {
      command_channel_.emplace(bus.get(),
                               [this](const std::string& command, const nlohmann::json& args, host::Reply reply) {
                                 core_.run_command(command, args, std::move(reply));
                               });
    } catch (const std::exception& error) {
      std::cerr << "tarnly: " << error.what() << '\n';
    }
  }

  // Building the application: a second launch ends here.
  try {
    if (!single_instance_.claim()) {
      command_channel_.reset();
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "tarnly: " << error.what() << '\n';
    return 1;
  }

  if (log_) {
    log_->write("Tarnly " + std::string(config::identity.version) + " started; WebKitGTK " +
                std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  }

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
  display_loss_.emplace([this] { core_.undo_now(); });
  core_.start();
  if (command_channel_) command_channel_->open();
  // Started for the tray where no tray shows icons (plain GNOME, a panel without one):
  // the window is shown after all, or nothing would reach the app.
  if (start_in_tray_ && !Tray::host_running()) {
    std::cerr << "tarnly: no tray shows icons in this session; showing the window instead\n";
    start_in_tray_ = false;
  }
  window_ = std::make_unique<AppWindow>(single_instance_.application(), bridge_, context_->icon_list(),
                                        AppWindow::Options{
                                            .automation = automation_requested(),
                                            .release_after_ms = host::release_page_after_ms(),
                                            // The offer the page held goes with the page.
                                            .before_release = [this] { core_.updater().release_offers(); },
                                            .timings = timings_.get(),
                                            .start_in_tray = start_in_tray_,
                                            .picture_file = kept_picture_file(),
                                        });
  try {
    tray_ = std::make_unique<Tray>(
        ui_, context_->tray_image(),
        Tray::Actions{.show = [this] { show_main_window(); },
                      .quit = [this] { quit(); },
                      .clear_click_through = [this] { core_.clear_click_through(); },
                      .show_hidden = [this](const std::string& id) { core_.show_hidden_window(id); },
                      .hidden_more =
                          [this] {
                            show_main_window();
                            core_.open_hidden_view();
                          },
                      .restore_all = [this] { core_.put_every_window_back(); }});
    core_.tray_shown([tray = tray_.get()](const std::string& show, const std::string& quit,
                                          const std::string& tooltip) { return tray->relabel(show, quit, tooltip); },
                     [tray = tray_.get()](const std::string& label) { tray->show_click_through(label); },
                     [tray = tray_.get()](const app::TrayEntries& entries) { tray->show_entries(entries); });
  } catch (const std::exception& error) {
    std::cerr << "tarnly: the tray cannot be created: " << error.what() << '\n';
    failure_status_ = 1;
    quit();
  }
}

// The exit event: the core's one exit (commands stop, every change undone, services
// stop), then the tray goes. The window-event hook (close → hide) lives in AppWindow.
void App::on_exit() {
  display_loss_.reset();
  core_.exit();
  if (tray_) tray_->remove();
  if (window_) {
    window_->exiting();
    window_->hide();
  }
}

void App::show_main_window() {
  if (window_) window_->show();
}

void App::quit() { single_instance_.quit(); }

void App::to_page(std::string_view event, const nlohmann::json& payload) { bridge_.emit(event, payload); }

}  // namespace tarnly::shell

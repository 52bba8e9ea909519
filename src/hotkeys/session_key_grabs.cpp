#include "hotkeys/session_key_grabs.hpp"

#include <glib-unix.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "common/glib_source.hpp"
#include "engine/backends/choose_backend.hpp"
#include "engine/backends/gnome/gnome_backend.hpp"
#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/backends/sway/sway_ipc.hpp"
#include "hotkeys/global_hotkeys.hpp"
#include "hotkeys/gnome_hotkeys.hpp"
#include "hotkeys/kwin_hotkeys.hpp"
#include "hotkeys/sway_hotkeys.hpp"

namespace tarnly::hotkeys {
namespace {

// The grabs on the root window through the hotkeys' own X connection, whose socket the
// GLib main loop watches.
class X11KeyGrabs final : public host::KeyGrabs {
 public:
  explicit X11KeyGrabs(std::unique_ptr<hotkeys::GlobalHotkeys> hotkeys) : hotkeys_(std::move(hotkeys)) {
    watch_ = SourceHandle(g_unix_fd_add(hotkeys_->event_fd(), G_IO_IN, on_readable, this));
  }
  // The sources go before the connection they read.
  ~X11KeyGrabs() override {
    watch_.reset();
    idle_.reset();
  }

  Result<Done> register_accelerator(std::string_view text) override {
    return after_change(hotkeys_->register_accelerator(text));
  }
  Result<Done> unregister_accelerator(std::string_view text) override {
    return after_change(hotkeys_->unregister_accelerator(text));
  }

 private:
  // A change may have read key events off the socket; they still need dispatching.
  Result<Done> after_change(Result<Done> changed) {
    if (hotkeys_->has_pending_events() && !idle_.active()) idle_ = SourceHandle(g_idle_add(on_idle, this));
    return changed;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    auto& grabs = *static_cast<X11KeyGrabs*>(self);
    if (grabs.hotkeys_->dispatch()) return G_SOURCE_CONTINUE;
    // The connection is gone; hotkeys stay silent from now on.
    grabs.watch_.forget();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_idle(gpointer self) {
    auto& grabs = *static_cast<X11KeyGrabs*>(self);
    grabs.idle_.forget();
    grabs.hotkeys_->dispatch();
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<hotkeys::GlobalHotkeys> hotkeys_;
  SourceHandle watch_;
  SourceHandle idle_;
};

// A compositor's key grabs (sway's bindings, KWin's global shortcuts) whose presses wait
// on a file descriptor the GLib main loop watches. A dispatch() that answers false has
// lost its connection: the watch ends.
template <class Hotkeys>
class WatchedKeyGrabs final : public host::KeyGrabs {
 public:
  explicit WatchedKeyGrabs(std::unique_ptr<Hotkeys> hotkeys) : hotkeys_(std::move(hotkeys)) {
    watch_ = SourceHandle(g_unix_fd_add(hotkeys_->event_fd(), G_IO_IN, on_readable, this));
  }
  WatchedKeyGrabs(const WatchedKeyGrabs&) = delete;
  WatchedKeyGrabs& operator=(const WatchedKeyGrabs&) = delete;
  ~WatchedKeyGrabs() override { watch_.reset(); }

  Result<Done> register_accelerator(std::string_view text) override { return hotkeys_->register_accelerator(text); }
  Result<Done> unregister_accelerator(std::string_view text) override { return hotkeys_->unregister_accelerator(text); }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    auto& grabs = *static_cast<WatchedKeyGrabs*>(self);
    if constexpr (std::is_same_v<decltype(grabs.hotkeys_->dispatch()), bool>) {
      if (!grabs.hotkeys_->dispatch()) {
        grabs.watch_.forget();
        return G_SOURCE_REMOVE;
      }
    } else {
      grabs.hotkeys_->dispatch();
    }
    return G_SOURCE_CONTINUE;
  }

  std::unique_ptr<Hotkeys> hotkeys_;
  SourceHandle watch_;
};

hotkeys::HotkeyHandler to_service(host::HotkeyService& service) {
  return [&service](const std::string& accelerator, hotkeys::KeyState state) {
    service.key(accelerator, state == hotkeys::KeyState::pressed ? host::KeyState::pressed : host::KeyState::released);
  };
}

}  // namespace

void open_session_key_grabs(host::HotkeyService& service) {
  // On sway the keys go through its bindings: X11 grabs would see only XWayland's windows.
  if (const std::string socket = engine::sway::socket_path(); !socket.empty()) {
    auto opened = hotkeys::SwayHotkeys::open(to_service(service), socket);
    if (!opened) return service.unavailable(opened.failure());
    return service.attach(std::make_unique<WatchedKeyGrabs<hotkeys::SwayHotkeys>>(std::move(*opened)));
  }
  const engine::SessionFacts session = engine::read_session_facts();
  if (session.kwin) {
    auto opened =
        hotkeys::KwinHotkeys::open(to_service(service), engine::kwin::script_folder() / "kwin-hotkey-script.js");
    if (!opened) return service.unavailable(opened.failure());
    return service.attach(std::make_unique<WatchedKeyGrabs<hotkeys::KwinHotkeys>>(std::move(*opened)));
  }
  if (session.wayland() && session.gnome) {
    auto opened = hotkeys::GnomeHotkeys::open(to_service(service));
    if (!opened) return service.unavailable(opened.failure());
    return service.attach(std::make_unique<WatchedKeyGrabs<hotkeys::GnomeHotkeys>>(std::move(*opened)));
  }
  auto opened = hotkeys::GlobalHotkeys::open(to_service(service));
  if (!opened) return service.unavailable(opened.failure());
  service.attach(std::make_unique<X11KeyGrabs>(std::move(*opened)));
}

}  // namespace tarnly::hotkeys

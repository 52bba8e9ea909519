#include "hotkeys/session_key_grabs.hpp"

#include <glib-unix.h>

#include <memory>
#include <utility>

#include "common/glib_source.hpp"
#include "engine/backends/desktops.hpp"
#include "hotkeys/key_grabber.hpp"

namespace tarnly::hotkeys {
namespace {

// A session's key grabs, whose presses wait on a descriptor the GLib main loop watches.
// A dispatch() that answers false has lost its connection: the watch ends.
class WatchedKeyGrabs final : public host::KeyGrabs {
 public:
  explicit WatchedKeyGrabs(std::unique_ptr<KeyGrabber> grabber) : grabber_(std::move(grabber)) {
    watch_ = SourceHandle(g_unix_fd_add(grabber_->event_fd(), G_IO_IN, on_readable, this));
  }
  // The sources go before the grabber they read.
  ~WatchedKeyGrabs() override {
    watch_.reset();
    idle_.reset();
  }

  Result<Done> register_accelerator(std::string_view text) override {
    return after_change(grabber_->register_accelerator(text));
  }
  Result<Done> unregister_accelerator(std::string_view text) override {
    return after_change(grabber_->unregister_accelerator(text));
  }

 private:
  // A change may have read presses off the descriptor; they still need dispatching.
  Result<Done> after_change(Result<Done> changed) {
    if (grabber_->has_pending_events() && !idle_.active()) idle_ = SourceHandle(g_idle_add(on_idle, this));
    return changed;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    auto& grabs = *static_cast<WatchedKeyGrabs*>(self);
    if (grabs.grabber_->dispatch()) return G_SOURCE_CONTINUE;
    // The connection is gone; hotkeys stay silent from now on.
    grabs.watch_.forget();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_idle(gpointer self) {
    auto& grabs = *static_cast<WatchedKeyGrabs*>(self);
    grabs.idle_.forget();
    grabs.grabber_->dispatch();
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<KeyGrabber> grabber_;
  SourceHandle watch_;
  SourceHandle idle_;
};

}  // namespace

void open_session_key_grabs(host::HotkeyService& service) {
  const engine::SessionFacts session = engine::read_session_facts();
  auto opened = engine::desktop_for(session).open_key_grabs(
      [&service](const std::string& accelerator, KeyState state) {
        service.key(accelerator, state == KeyState::pressed ? host::KeyState::pressed : host::KeyState::released);
      },
      session);
  if (!opened) return service.unavailable(opened.failure());
  service.attach(std::make_unique<WatchedKeyGrabs>(std::move(*opened)));
}

}  // namespace tarnly::hotkeys

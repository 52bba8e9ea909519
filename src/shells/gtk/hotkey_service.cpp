/*
 * Lets the page register and unregister global hotkeys and sends their key events back to it.
 * Until start() has opened the key connection, and after it failed to, calls are answered with the
 * text in unavailable_. Once open, the GLib main loop watches the connection's descriptor and
 * dispatches what arrives, while an idle source handles events that a registration already read.
 * Both sources hold a plain pointer to the service, so shut_down() drops them before the
 * connection.
 */
#include "shells/gtk/hotkey_service.hpp"

#include <glib-unix.h>

#include <utility>

namespace tarnly::shell {

const std::array<host::Operation<HotkeyService>, 2> HotkeyService::operations{{
    {"shell:global_shortcut.register",
     [](HotkeyService& service, const host::Arguments& in, host::Reply reply) {
       service.change(true, in, std::move(reply));
     }},
    {"shell:global_shortcut.unregister",
     [](HotkeyService& service, const host::Arguments& in, host::Reply reply) {
       service.change(false, in, std::move(reply));
     }},
}};

HotkeyService::HotkeyService(host::EventSink events)
    : events_(std::move(events)), unavailable_{"Global hotkeys are unavailable: the application has not started."} {}

HotkeyService::~HotkeyService() { shut_down(); }

void HotkeyService::start() {
  auto opened = hotkeys::GlobalHotkeys::open([this](const std::string& accelerator, hotkeys::KeyState state) {
    events_("global-shortcut",
            {{"shortcut", accelerator}, {"state", state == hotkeys::KeyState::pressed ? "Pressed" : "Released"}});
  });
  if (!opened) {
    // Kept so that later calls answer with the actual reason instead of the not-started text.
    unavailable_ = opened.failure();
    return;
  }
  hotkeys_ = std::move(*opened);
  watch_ = SourceHandle(g_unix_fd_add(hotkeys_->event_fd(), G_IO_IN, on_readable, this));
}

// Settles the reply once on each path: a bad argument is reported first, then a missing
// connection, then the outcome of the change itself.
void HotkeyService::change(bool register_it, const host::Arguments& in, host::Reply reply) {
  const auto shortcut = in.text("shortcut");
  if (!shortcut) return reply(shortcut.failure());
  if (!hotkeys_) return reply(unavailable_);
  const auto changed =
      register_it ? hotkeys_->register_accelerator(*shortcut) : hotkeys_->unregister_accelerator(*shortcut);
  // A registration may have read key events off the socket; they still need dispatching.
  if (hotkeys_->has_pending_events()) dispatch_later();
  if (!changed) return reply(changed.failure());
  reply(nullptr);
}

// The watch goes before hotkeys_, whose descriptor it polls. Repeating the call is harmless, as
// when the destructor follows an explicit shutdown.
void HotkeyService::shut_down() {
  watch_.reset();
  idle_.reset();
  hotkeys_.reset();
}

// Events already read into memory no longer make the descriptor readable, so the watch alone might
// leave them until the next key press. Several changes in one turn of the loop share a single idle
// source.
void HotkeyService::dispatch_later() {
  if (!idle_.active()) idle_ = SourceHandle(g_idle_add(on_idle, this));
}

gboolean HotkeyService::on_readable(gint, GIOCondition, gpointer self) {
  auto& service = *static_cast<HotkeyService*>(self);
  if (service.hotkeys_ && service.hotkeys_->dispatch()) return G_SOURCE_CONTINUE;
  // The connection is gone; hotkeys stay silent from now on, and each call answers so.
  service.watch_.forget();
  return G_SOURCE_REMOVE;
}

gboolean HotkeyService::on_idle(gpointer self) {
  auto& service = *static_cast<HotkeyService*>(self);
  // Forgotten before dispatching, so that a change made while events are delivered can queue a new
  // idle source.
  service.idle_.forget();
  if (service.hotkeys_) service.hotkeys_->dispatch();
  return G_SOURCE_REMOVE;
}

}  // namespace tarnly::shell

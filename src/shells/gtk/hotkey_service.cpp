#include "shells/gtk/hotkey_service.hpp"

#include <glib-unix.h>

#include <utility>

namespace tarnly::shell {

using commands::Answer;

HotkeyService::HotkeyService(EventSink events) : events_(std::move(events)) {
  auto opened = hotkeys::GlobalHotkeys::open([this](const std::string& accelerator, hotkeys::KeyState state) {
    events_("global-shortcut",
            {{"shortcut", accelerator}, {"state", state == hotkeys::KeyState::pressed ? "Pressed" : "Released"}});
  });
  if (!opened.hotkeys) {
    unavailable_ = "global hotkeys are unavailable: " + opened.error;
    return;
  }
  hotkeys_ = std::move(opened.hotkeys);
  watch_ = SourceHandle(g_unix_fd_add(hotkeys_->event_fd(), G_IO_IN, on_readable, this));
}

HotkeyService::~HotkeyService() { shut_down(); }

std::vector<std::string_view> HotkeyService::operations() const {
  return {"shell:global_shortcut.register", "shell:global_shortcut.unregister"};
}

void HotkeyService::call(std::string_view operation, const nlohmann::json& args, Reply reply) {
  std::string error;
  const auto shortcut = string_argument(operation, args, "shortcut", error);
  if (!shortcut) return reply(Answer::failure(error));
  if (!hotkeys_) return reply(Answer::failure(unavailable_));
  const auto failure = operation == "shell:global_shortcut.register" ? hotkeys_->register_accelerator(*shortcut)
                                                                     : hotkeys_->unregister_accelerator(*shortcut);
  // A registration may have read key events off the socket; they still need dispatching.
  if (hotkeys_->has_pending_events()) dispatch_later();
  if (failure) return reply(Answer::failure(*failure));
  reply(Answer::success(nullptr));
}

void HotkeyService::shut_down() {
  watch_.reset();
  idle_.reset();
  hotkeys_.reset();
}

void HotkeyService::dispatch_later() {
  if (!idle_.active()) idle_ = SourceHandle(g_idle_add(on_idle, this));
}

gboolean HotkeyService::on_readable(gint, GIOCondition, gpointer self) {
  auto& service = *static_cast<HotkeyService*>(self);
  if (service.hotkeys_ && service.hotkeys_->dispatch()) return G_SOURCE_CONTINUE;
  // The connection is gone; hotkeys stay silent from now on.
  service.watch_.forget();
  service.unavailable_ = "global hotkeys are unavailable: the X connection was lost";
  return G_SOURCE_REMOVE;
}

gboolean HotkeyService::on_idle(gpointer self) {
  auto& service = *static_cast<HotkeyService*>(self);
  service.idle_.forget();
  if (service.hotkeys_) service.hotkeys_->dispatch();
  return G_SOURCE_REMOVE;
}

}  // namespace tarnly::shell

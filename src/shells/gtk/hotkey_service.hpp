#pragma once

#include <array>
#include <memory>
#include <string>

#include "host/calls.hpp"
#include "hotkeys/global_hotkeys.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// shell:global_shortcut.register / .unregister, with presses and releases sent to
// the page as `global-shortcut` events. Lives on the event-loop thread, which
// watches the service's own X connection.
class HotkeyService final : public host::Service {
 public:
  static const std::array<host::Operation<HotkeyService>, 2> operations;

  explicit HotkeyService(host::EventSink events);
  ~HotkeyService() override;

  // Opens the X connection; only the instance that runs does.
  void start();
  // Releases every grab.
  void shut_down() override;

 private:
  void change(bool register_it, const host::Arguments& in, host::Reply reply);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_idle(gpointer self);
  void dispatch_later();

  host::EventSink events_;
  std::unique_ptr<hotkeys::GlobalHotkeys> hotkeys_;
  Failure unavailable_;  // why there is no connection
  SourceHandle watch_;
  SourceHandle idle_;
};

}  // namespace tarnly::shell

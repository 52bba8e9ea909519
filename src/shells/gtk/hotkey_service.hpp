#pragma once

#include <memory>
#include <string>

#include "hotkeys/global_hotkeys.hpp"
#include "shells/gtk/gobject.hpp"
#include "shells/gtk/services.hpp"

namespace tarnly::shell {

// shell:global_shortcut.register / .unregister, with presses and releases sent to
// the page as `global-shortcut` events. Lives on the event-loop thread, which
// watches the service's own X connection.
class HotkeyService final : public ShellService {
 public:
  explicit HotkeyService(EventSink events);
  ~HotkeyService() override;

  [[nodiscard]] std::vector<std::string_view> operations() const override;
  void call(std::string_view operation, const nlohmann::json& args, Reply reply) override;
  // Releases every grab.
  void shut_down() override;

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_idle(gpointer self);
  void dispatch_later();

  EventSink events_;
  std::unique_ptr<hotkeys::GlobalHotkeys> hotkeys_;
  std::string unavailable_;  // why there is no connection
  SourceHandle watch_;
  SourceHandle idle_;
};

}  // namespace tarnly::shell

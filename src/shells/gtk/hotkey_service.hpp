#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/calls.hpp"
#include "hotkeys/global_hotkeys.hpp"
#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// How a press reaches the engine without the page: `queue` runs a job on the commands'
// worker after the commands queued before it (false once the app is shutting down),
// `run` runs one window command there.
struct HotkeyCommands {
  std::function<bool(std::function<void()> job)> queue;
  std::function<host::Answer(std::string_view command, const nlohmann::json& args)> run;
};

// shell:global_shortcut.register / .unregister, with presses and releases sent to
// the page as `global-shortcut` events. A registration may carry its action (hide or
// show; one window or every window of a program; the target): a press then runs that
// window command in the host at once, whether or not a page is loaded, and the page's
// event says so (`ran`, and `error` when the command failed). Lives on the event-loop
// thread, which watches the service's own X connection.
class HotkeyService final : public host::Service {
 public:
  static const std::array<host::Operation<HotkeyService>, 2> operations;

  HotkeyService(host::EventSink events, host::EventLoop& loop, HotkeyCommands commands);
  ~HotkeyService() override;

  // Opens the X connection; only the instance that runs does.
  void start();
  // Releases every grab.
  void shut_down() override;

 private:
  // The window command a press runs, with its arguments.
  struct Action {
    std::string_view command;
    nlohmann::json args;
  };

  void change(bool register_it, const host::Arguments& in, host::Reply reply);
  void on_key(const std::string& accelerator, hotkeys::KeyState state);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_idle(gpointer self);
  void dispatch_later();

  host::EventSink events_;
  host::EventLoop& loop_;
  HotkeyCommands commands_;
  std::map<std::string, Action, std::less<>> actions_;  // by registered text
  std::unique_ptr<hotkeys::GlobalHotkeys> hotkeys_;
  Failure unavailable_;  // why there is no connection
  SourceHandle watch_;
  SourceHandle idle_;
};

}  // namespace tarnly::shell

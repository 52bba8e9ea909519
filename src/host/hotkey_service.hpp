#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/calls.hpp"
#include "host/worker.hpp"

namespace tarnly::host {

enum class KeyState { pressed, released };

// A shell's system-wide key grabs: the one thing about hotkeys that differs between
// window systems. Presses (and releases, where the system reports them) go to
// HotkeyService::key on the event-loop thread.
class KeyGrabs {
 public:
  KeyGrabs() = default;
  KeyGrabs(const KeyGrabs&) = delete;
  KeyGrabs& operator=(const KeyGrabs&) = delete;
  // Releases every grab.
  virtual ~KeyGrabs() = default;

  // A failure text meant for the user. Registering a text that is already registered
  // succeeds without a change; unregistering one that is not fails.
  virtual Result<Done> register_accelerator(std::string_view text) = 0;
  virtual Result<Done> unregister_accelerator(std::string_view text) = 0;
};

// How a press reaches the engine without the page: on `worker`, the commands' worker,
// after the commands queued before it, `run` runs one window command.
struct HotkeyCommands {
  Worker& worker;
  CommandRunner run;
};

// shell:global_shortcut.register / .unregister, with presses and releases sent to the
// page as `global-shortcut` events. A registration may carry its action (hide or show;
// one window or every window of a program; the target; or `clear_click_through` or `restore_all` alone): a press then
// runs that window command in the host at once, whether or not a page is loaded, and the page's event says so (`ran`,
// and `error` when the command failed). Event-loop thread only.
class HotkeyService final : public Service {
 public:
  static const std::array<Operation<HotkeyService>, 2> operations;

  HotkeyService(EventSink events, HotkeyCommands commands);
  ~HotkeyService() override;

  // The shell's grabs, once open (only the instance that runs opens them).
  void attach(std::unique_ptr<KeyGrabs> grabs);
  // Why there are no grabs: each registration answers this.
  void unavailable(Failure why);
  [[nodiscard]] KeyGrabs* grabs() const { return grabs_.get(); }

  // A press or release of a registered accelerator, by its registered text.
  void key(const std::string& accelerator, KeyState state);

  // Releases every grab.
  void shut_down() override;

 private:
  // The window command a press runs, with its arguments.
  struct Action {
    std::string_view command;
    nlohmann::json args;
  };

  void change(bool register_it, const Arguments& in, Reply reply);

  EventSink events_;
  HotkeyCommands commands_;
  std::map<std::string, Action, std::less<>> actions_;  // by registered text
  std::unique_ptr<KeyGrabs> grabs_;
  Failure unavailable_;  // why there are no grabs
};

}  // namespace tarnly::host

#pragma once

#include <array>
#include <filesystem>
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

  // From now on the registrations that carry an action are kept in `file` (owner-only,
  // replaced whole), so that the next run has the page's hotkeys before any page: a start
  // in the tray loads none until its window is first shown. One window's registration is
  // kept as the page's binding is, by its program and title: a window id does not outlive
  // its window.
  void keep_in(std::filesystem::path file);
  // Registers what the file kept from the last run, as the page's own start would: the
  // program-wide and click-through hotkeys at once, one window's once a window of its
  // program and title is found (first the open, then the hidden ones; after the commands
  // queued before). A missing, unreadable or corrupt file registers nothing.
  void register_kept();

  // Releases every grab.
  void shut_down() override;

 private:
  // The window command a press runs, with its arguments.
  struct Action {
    std::string_view command;
    nlohmann::json args;
  };

  void change(bool register_it, const Arguments& in, Reply reply);
  // Keeps (or with null, forgets) the registration of `shortcut`; one window's is
  // described on the commands' worker first.
  void keep(const std::string& shortcut, nlohmann::json registration);
  void write_kept();

  EventSink events_;
  HotkeyCommands commands_;
  std::map<std::string, Action, std::less<>> actions_;  // by registered text
  std::unique_ptr<KeyGrabs> grabs_;
  Failure unavailable_;              // why there are no grabs
  std::filesystem::path kept_file_;  // empty: nothing is kept
  // What the file holds, by registered text; one window's waits for its description.
  std::map<std::string, nlohmann::json, std::less<>> kept_;
  std::string written_;  // the file's text as last written
};

}  // namespace tarnly::host

#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "host/calls.hpp"
#include "shells/windows/global_hotkeys.hpp"
#include "shells/windows/win_handles.hpp"

// The Windows shell's services behind the bridge, each with its table of operations
// (the page's rights). Event-loop thread only.
namespace tarnly::winshell {

// shell:window.set_title — the page's own window, nothing else of it.
class WindowTitleService final : public host::Service {
 public:
  static const std::array<host::Operation<WindowTitleService>, 1> operations;

  // `set_title` sets the title of the page's window; false when the window does not exist.
  explicit WindowTitleService(std::function<bool(const std::wstring&)> set_title)
      : set_title_(std::move(set_title)) {}

 private:
  void set_title(const host::Arguments& in, host::Reply reply);

  std::function<bool(const std::wstring&)> set_title_;
};

// shell:global_shortcut.register / .unregister through RegisterHotKey, with presses
// sent to the page as `global-shortcut` events.
class HotkeyService final : public host::Service {
 public:
  static const std::array<host::Operation<HotkeyService>, 2> operations;

  explicit HotkeyService(host::EventSink events);

  // Only the instance that runs, on the event-loop thread: the hotkeys' window.
  Result<Done> start();
  // Releases every registration.
  void shut_down() override;

  [[nodiscard]] GlobalHotkeys* hotkeys() const { return hotkeys_.get(); }

 private:
  void change(bool register_it, const host::Arguments& in, host::Reply reply);

  host::EventSink events_;
  std::unique_ptr<GlobalHotkeys> hotkeys_;
  Failure unavailable_;  // why there are none
};

}  // namespace tarnly::winshell

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/win32_window.hpp"
#include "host/hotkey_service.hpp"
#include "hotkeys/accelerator.hpp"

namespace tarnly::hotkeys {

// What RegisterHotKey is given for one accelerator.
struct WinHotkey {
  UINT modifiers = 0;  // MOD_CONTROL | MOD_ALT | MOD_SHIFT, with MOD_NOREPEAT
  UINT virtual_key = 0;
  friend bool operator==(const WinHotkey&, const WinHotkey&) = default;
};

// Letters and digits are taken by their position on a US keyboard (through their scan
// code and the active layout), F1..F24 and Space by their virtual key.
WinHotkey to_win_hotkey(const Accelerator& accelerator);

// The Windows key grabs: RegisterHotKey on a message-only window of the event-loop
// thread. Every method runs on that thread; presses arrive there too (Windows reports
// no release). Throws std::runtime_error when the window cannot be made.
class WindowsHotkeys final : public host::KeyGrabs {
 public:
  using Pressed = std::function<void(const std::string& accelerator)>;

  explicit WindowsHotkeys(Pressed pressed);
  WindowsHotkeys(const WindowsHotkeys&) = delete;
  WindowsHotkeys& operator=(const WindowsHotkeys&) = delete;
  // Releases every registration.
  ~WindowsHotkeys() override;

  // An error text meant for the user, or nothing on success. Registering a text that
  // is already registered here succeeds without a change.
  Result<Done> register_accelerator(std::string_view text) override;
  Result<Done> unregister_accelerator(std::string_view text) override;
  void unregister_all();

  [[nodiscard]] HWND window() const { return window_.get(); }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Pressed pressed_;
  UniqueWindow window_;
  std::map<std::string, int, std::less<>> registrations_;  // accelerator text → hotkey id
  int next_id_ = 1;
};

}  // namespace tarnly::hotkeys

#pragma once

// System-wide hotkeys on KDE Plasma (KWin): each is a global shortcut that a script of
// ours registers inside KWin (`registerShortcut`), told to the app over the session bus
// when pressed, and let go through kglobalaccel when it is unregistered, when this object
// ends, or by the script itself when the app is gone. KWin reports presses only.
//
// Threads: as GlobalHotkeys, one thread (the GLib main thread): dispatch() when
// event_fd() is readable; the handler runs from dispatch() only.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "hotkeys/global_hotkeys.hpp"

namespace tarnly::hotkeys {

// KWin's (Qt's) text of an accelerator's keys ("Ctrl+Alt+H").
std::string kwin_keys(const Accelerator& accelerator);

class KwinHotkeys {
 public:
  // Loads the script into the KWin of this session's bus; it is written to `script_file`.
  static Result<std::unique_ptr<KwinHotkeys>> open(HotkeyHandler handler, const std::string& script_file);

  struct State;
  explicit KwinHotkeys(std::unique_ptr<State> state);
  KwinHotkeys(const KwinHotkeys&) = delete;
  KwinHotkeys& operator=(const KwinHotkeys&) = delete;
  // Lets every hotkey go and unloads the script.
  ~KwinHotkeys();

  // Readable when presses wait for dispatch().
  [[nodiscard]] int event_fd() const;
  // Calls the handler for each press that has arrived.
  void dispatch();

  // Fails with a text meant for the user for a text that is not an accelerator, a key
  // another shortcut holds, or when KWin refuses it. Registering a registered text
  // succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text);
  Result<Done> unregister_accelerator(std::string_view text);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

#pragma once

// System-wide hotkeys on KDE Plasma (KWin): each is a global shortcut that a script of
// ours registers inside KWin (`registerShortcut`), told to the app over the session bus
// when pressed, and let go through kglobalaccel when it is unregistered, when this object
// ends, or by the script itself when the app is gone. KWin reports presses only.
//
// Threads: as every KeyGrabber.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "hotkeys/accelerator.hpp"
#include "hotkeys/key_grabber.hpp"

namespace tarnly::hotkeys {

// KWin's (Qt's) text of an accelerator's keys ("Ctrl+Alt+H").
std::string kwin_keys(const Accelerator& accelerator);

class KwinHotkeys final : public KeyGrabber {
 public:
  // Loads the script into the KWin of this session's bus; it is written to `script_file`.
  static Result<std::unique_ptr<KwinHotkeys>> open(HotkeyHandler handler, const std::string& script_file);

  struct State;
  explicit KwinHotkeys(std::unique_ptr<State> state);
  // Lets every hotkey go and unloads the script.
  ~KwinHotkeys() override;

  // Readable when presses wait for dispatch().
  [[nodiscard]] int event_fd() const override;
  // Calls the handler for each press that has arrived.
  bool dispatch() override;

  // Fails with a text meant for the user for a text that is not an accelerator, a key
  // another shortcut holds, or when KWin refuses it. Registering a registered text
  // succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text) override;
  Result<Done> unregister_accelerator(std::string_view text) override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

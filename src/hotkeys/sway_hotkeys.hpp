#pragma once

// System-wide hotkeys on sway: a `bindsym … nop <token>` added at run time for each press
// and release, reported back by the IPC's `binding` event, and removed again when the
// hotkey is released or this object ends.
//
// Threads: as every KeyGrabber.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "hotkeys/accelerator.hpp"
#include "hotkeys/key_grabber.hpp"

namespace tarnly::hotkeys {

// The sway key combination of an accelerator ("Ctrl+Mod1+h").
std::string sway_combination(const Accelerator& accelerator);

class SwayHotkeys final : public KeyGrabber {
 public:
  // Two connections to the socket `socket`: one for the commands, one subscribed to
  // `binding` events.
  static Result<std::unique_ptr<SwayHotkeys>> open(HotkeyHandler handler, const std::string& socket);

  struct State;
  explicit SwayHotkeys(std::unique_ptr<State> state);
  // Removes every binding this object added.
  ~SwayHotkeys() override;

  [[nodiscard]] int event_fd() const override;
  // Reads one event and calls the handler for a binding of ours; false once the
  // connection is lost.
  bool dispatch() override;

  // Fails with a text meant for the user for a text that is not an accelerator, or when
  // sway refuses the binding. Registering a registered text succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text) override;
  Result<Done> unregister_accelerator(std::string_view text) override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

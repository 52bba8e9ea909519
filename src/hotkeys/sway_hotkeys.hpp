#pragma once

// System-wide hotkeys on sway: a `bindsym … nop <token>` added at run time for each press
// and release, reported back by the IPC's `binding` event, and removed again when the
// hotkey is released or this object ends.
//
// Threads: as GlobalHotkeys, one thread (the GLib main thread): dispatch() when
// event_fd() is readable; the handler runs from dispatch() only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "hotkeys/global_hotkeys.hpp"

namespace tarnly::hotkeys {

// The sway key combination of an accelerator ("Ctrl+Mod1+h").
std::string sway_combination(const Accelerator& accelerator);

class SwayHotkeys {
 public:
  // Two connections to the socket `socket`: one for the commands, one subscribed to
  // `binding` events.
  static Result<std::unique_ptr<SwayHotkeys>> open(HotkeyHandler handler, const std::string& socket);

  struct State;
  explicit SwayHotkeys(std::unique_ptr<State> state);
  SwayHotkeys(const SwayHotkeys&) = delete;
  SwayHotkeys& operator=(const SwayHotkeys&) = delete;
  // Removes every binding this object added.
  ~SwayHotkeys();

  [[nodiscard]] int event_fd() const;
  // Reads one event and calls the handler for a binding of ours; false once the
  // connection is lost.
  bool dispatch();

  // Fails with a text meant for the user for a text that is not an accelerator, or when
  // sway refuses the binding. Registering a registered text succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text);
  Result<Done> unregister_accelerator(std::string_view text);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

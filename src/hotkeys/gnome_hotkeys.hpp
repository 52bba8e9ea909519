#pragma once

// System-wide hotkeys on GNOME Shell (Wayland): each is an accelerator that the app's
// extension grabs inside the shell (Meta's grab_accelerator, allowed in every shell
// mode), told to the app over the session bus when pressed, and let go when it is
// unregistered, when this object ends, or by the extension itself when the app is gone.
// GNOME reports presses only.
//
// Threads: as GlobalHotkeys, one thread (the GLib main thread): dispatch() when
// event_fd() is readable; the handler runs from dispatch() only.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "hotkeys/global_hotkeys.hpp"

namespace tarnly::hotkeys {

// GTK's text of an accelerator's keys, as Meta parses it ("<Control><Alt>h").
std::string gnome_keys(const Accelerator& accelerator);

class GnomeHotkeys {
 public:
  // Fails when the extension does not answer this process.
  static Result<std::unique_ptr<GnomeHotkeys>> open(HotkeyHandler handler);

  struct State;
  explicit GnomeHotkeys(std::unique_ptr<State> state);
  GnomeHotkeys(const GnomeHotkeys&) = delete;
  GnomeHotkeys& operator=(const GnomeHotkeys&) = delete;
  // Lets every hotkey go.
  ~GnomeHotkeys();

  // Readable when presses wait for dispatch().
  [[nodiscard]] int event_fd() const;
  // Calls the handler for each press that has arrived.
  void dispatch();

  // Fails with a text meant for the user for a text that is not an accelerator, or a key
  // the shell would not grab (another binding holds it). Registering a registered text
  // succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text);
  Result<Done> unregister_accelerator(std::string_view text);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

#pragma once

// System-wide hotkeys on GNOME Shell (Wayland): each is an accelerator that the app's
// extension grabs inside the shell (Meta's grab_accelerator, allowed in every shell
// mode), told to the app over the session bus when pressed, and let go when it is
// unregistered, when this object ends, or by the extension itself when the app is gone.
// GNOME reports presses only.
//
// Threads: as every KeyGrabber.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "hotkeys/accelerator.hpp"
#include "hotkeys/key_grabber.hpp"

namespace tarnly::hotkeys {

// GTK's text of an accelerator's keys, as Meta parses it ("<Control><Alt>h").
std::string gnome_keys(const Accelerator& accelerator);

class GnomeHotkeys final : public KeyGrabber {
 public:
  // Listens for the extension's presses; whether the extension answers this process is
  // the opener's to check (the window backend says why it does not).
  static Result<std::unique_ptr<GnomeHotkeys>> open(HotkeyHandler handler);

  struct State;
  explicit GnomeHotkeys(std::unique_ptr<State> state);
  // Lets every hotkey go.
  ~GnomeHotkeys() override;

  // Readable when presses wait for dispatch().
  [[nodiscard]] int event_fd() const override;
  // Calls the handler for each press that has arrived.
  bool dispatch() override;

  // Fails with a text meant for the user for a text that is not an accelerator, or a key
  // the shell would not grab (another binding holds it). Registering a registered text
  // succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text) override;
  Result<Done> unregister_accelerator(std::string_view text) override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

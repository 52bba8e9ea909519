#pragma once

// What every Linux session's key grabs (X11's, sway's, KWin's, GNOME's) are to the event
// loop that runs them: presses wait on one descriptor, read by dispatch() on the loop's
// thread, the only thread that calls any member; the handler runs from dispatch() only.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnly::hotkeys {

enum class KeyState { pressed, released };

// Called with the accelerator text exactly as it was registered.
using HotkeyHandler = std::function<void(const std::string& accelerator, KeyState state)>;

class KeyGrabber {
 public:
  KeyGrabber() = default;
  KeyGrabber(const KeyGrabber&) = delete;
  KeyGrabber& operator=(const KeyGrabber&) = delete;
  // Lets every grab go.
  virtual ~KeyGrabber() = default;

  // Readable when presses wait for dispatch().
  [[nodiscard]] virtual int event_fd() const = 0;
  // Calls the handler for each press (and release, where the system reports them) that
  // has arrived; false once the connection is lost, and the descriptor says nothing more.
  virtual bool dispatch() = 0;
  // True when a (un)register call read presses off the descriptor, which then no longer
  // signals them: dispatch() is due soon.
  [[nodiscard]] virtual bool has_pending_events() { return false; }

  // A failure text meant for the user: a text that is not an accelerator, a key another
  // program holds, or the system's refusal. Registering a registered text succeeds and
  // changes nothing; unregistering one that is not registered fails.
  virtual Result<Done> register_accelerator(std::string_view text) = 0;
  virtual Result<Done> unregister_accelerator(std::string_view text) = 0;
};

}  // namespace tarnly::hotkeys

#pragma once

// System-wide hotkeys on X11: key grabs on the root window through the program's own
// XCB connection.
//
// Threads: a GlobalHotkeys object is not thread-safe. Create it, call every member and
// destroy it on one thread, the one that runs the event loop watching event_fd() (the
// GLib main thread in the shell). The handler runs on that thread, from dispatch() only.
//
// Event-loop integration (GLib):
//   g_unix_fd_add(hotkeys->event_fd(), G_IO_IN, on_readable, ...) where on_readable calls
//   dispatch() and returns G_SOURCE_REMOVE once it answers false (connection lost).
//   register_accelerator() and unregister_accelerator() wait for the server's answer and may
//   read key events while doing so; the socket then no longer signals them. When
//   has_pending_events() is true after such a call, call dispatch() soon (e.g. g_idle_add).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/accelerator.hpp"
#include "hotkeys/key_grabber.hpp"

#include "common/result.hpp"

namespace tarnly::hotkeys {

class GlobalHotkeys final : public KeyGrabber {
 public:
  // Connects to the X display named by `display_name` ($DISPLAY when null). Fails with a
  // clear text without a display, without the XKEYBOARD extension, or when the
  // connection is refused.
  static Result<std::unique_ptr<GlobalHotkeys>> open(HotkeyHandler handler, const char* display_name = nullptr);

  // The connection and the registrations; defined with the XCB code.
  struct State;
  // Only open() can make a State.
  explicit GlobalHotkeys(std::unique_ptr<State> state);

  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;
  // Releases every grab and closes the connection.
  ~GlobalHotkeys() override;

  // The connection's socket; readable when X events may be waiting for dispatch().
  [[nodiscard]] int event_fd() const override;

  // Reads every event that has arrived, without blocking, and calls the handler for each
  // press and release of a registered hotkey. A key held down gives one press and one
  // release (auto-repeat is filtered). Answers false once the connection is lost.
  // The handler may register and unregister hotkeys; it must not destroy this object.
  bool dispatch() override;

  // True when events were read off the socket by a (un)register call and wait for
  // dispatch().
  [[nodiscard]] bool has_pending_events() override;

  // Grabs the combination on the root window, with every Caps Lock / Num Lock / Scroll
  // Lock variant, choosing the key by its physical (US) position. Fails with an
  // error text meant for the user: a text that is not of the accelerator
  // form, a key the keyboard lacks, or a combination another program has taken. A failed
  // registration leaves no grab behind. Registering a text that is already registered
  // succeeds and changes nothing.
  Result<Done> register_accelerator(std::string_view text) override;

  // Releases a registered hotkey. Fails for a text that is not
  // registered. A press of it that is still held gets no release event.
  Result<Done> unregister_accelerator(std::string_view text) override;

  // The registered accelerator texts, in registration order.
  [[nodiscard]] std::vector<std::string> registered() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnly::hotkeys

#pragma once

#include <memory>

#include "platform/window_backend.hpp"

namespace tarnly::platform::x11 {

// The backend for the X11 display named by $DISPLAY. It always returns a backend: when
// the session gives no control over other programs' windows (no X display, a Wayland
// session without X access, no EWMH window manager), unavailable_reason() says why.
// Safe to call from any thread: the backend owns its X connection and serialises on it.
std::unique_ptr<WindowBackend> make_backend();

// The same for an explicit display name such as ":3" (tests run their own servers).
std::unique_ptr<WindowBackend> make_backend_for_display(const char* display_name);

}  // namespace tarnly::platform::x11

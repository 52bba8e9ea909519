#pragma once

#include "host/hotkey_service.hpp"

namespace tarnly::shell {

// Opens the X11 key grabs of `service` on their own X connection, watched by the GLib
// main loop (only the instance that runs does). Without a connection each registration
// answers why. Event-loop thread.
void start_x11_hotkeys(host::HotkeyService& service);

}  // namespace tarnly::shell

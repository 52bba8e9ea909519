#pragma once

#include "host/hotkey_service.hpp"

namespace tarnly::shell {

// Opens the key grabs of `service`, watched by the GLib main loop (only the instance
// that runs does): sway's bindings when $SWAYSOCK names its socket, KWin's global
// shortcuts on a Plasma Wayland session, else X11 grabs on their own X connection.
// Without a connection each registration answers why. Event-loop thread.
void start_x11_hotkeys(host::HotkeyService& service);

}  // namespace tarnly::shell

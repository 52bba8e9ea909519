#pragma once

#include "host/hotkey_service.hpp"

namespace tarnly::hotkeys {

// Opens the Linux session's key grabs into `service`, watched by the GLib main loop
// (only the instance that runs does): sway's bindings when $SWAYSOCK names its socket,
// KWin's global shortcuts on a Plasma Wayland session, our Shell extension's
// accelerators on GNOME's Wayland session, else X11 grabs on their own X
// connection. Without a connection each registration answers why. Event-loop thread.
void open_session_key_grabs(host::HotkeyService& service);

}  // namespace tarnly::hotkeys

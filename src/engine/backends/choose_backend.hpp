#pragma once

#include <memory>
#include <string>

#include "engine/window_backend.hpp"

namespace tarnly::engine {

// What the start looks at to choose a window backend.
struct SessionFacts {
  std::string xdg_session_type;  // XDG_SESSION_TYPE
  std::string wayland_display;   // WAYLAND_DISPLAY
  std::string swaysock;          // SWAYSOCK: sway's (or an i3-IPC compositor's) socket
  bool kwin = false;             // org.kde.KWin has an owner on the session bus
  bool gnome = false;            // org.gnome.Shell has an owner on the session bus

  [[nodiscard]] bool wayland() const { return xdg_session_type == "wayland" || !wayland_display.empty(); }
};

SessionFacts read_session_facts();

// The backend for this session: the first row of the table whose test the session
// passes. A Wayland session that no row drives gets a backend that only explains.
std::unique_ptr<WindowBackend> choose_backend(const SessionFacts& session);
std::unique_ptr<WindowBackend> choose_backend();

}  // namespace tarnly::engine

#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/window_backend.hpp"
#include "hotkeys/key_grabber.hpp"

namespace tarnly::engine {

// What the start looks at to choose a desktop.
struct SessionFacts {
  std::string xdg_session_type;  // XDG_SESSION_TYPE
  std::string wayland_display;   // WAYLAND_DISPLAY
  std::string swaysock;          // SWAYSOCK: sway's (or an i3-IPC compositor's) socket
  bool sway = false;             // that socket answers (an earlier login's stays behind, dead)
  bool kwin = false;             // org.kde.KWin has an owner on the session bus
  bool gnome = false;            // org.gnome.Shell has an owner on the session bus

  [[nodiscard]] bool wayland() const { return xdg_session_type == "wayland" || !wayland_display.empty(); }
};

SessionFacts read_session_facts();

// One kind of desktop session the tool drives. The window backend and the key grabs of
// a session both come from its row, and the undo journal is filed under its key, so a
// session is matched in this one place.
struct Desktop {
  std::string_view name;
  bool (*fits)(const SessionFacts& session);
  std::unique_ptr<WindowBackend> (*make_backend)(const SessionFacts& session);
  Result<std::unique_ptr<hotkeys::KeyGrabber>> (*open_key_grabs)(hotkeys::HotkeyHandler handler,
                                                                 const SessionFacts& session);
  // The compositor's part of a Wayland session's journal name; a journal once filed
  // under it is found only under it again.
  std::string_view journal_key;
};

// Every row, tried in order; the last fits every session.
std::span<const Desktop> desktops();
// The first row whose test the session passes.
const Desktop& desktop_for(const SessionFacts& session);

}  // namespace tarnly::engine

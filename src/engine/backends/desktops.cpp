#include "engine/backends/desktops.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "engine/backends/gnome/gnome_backend.hpp"
#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/backends/sway/sway_backend.hpp"
#include "engine/backends/sway/sway_ipc.hpp"
#include "engine/backends/unavailable/unavailable_backend.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "hotkeys/global_hotkeys.hpp"
#include "hotkeys/gnome_hotkeys.hpp"
#include "hotkeys/kwin_hotkeys.hpp"
#include "hotkeys/sway_hotkeys.hpp"

namespace tarnly::engine {
namespace {

constexpr std::string_view unsupported_wayland_reason =
    "This Wayland compositor gives other programs no way to change windows that this tool can use. "
    "Window control works on sway (and compositors that speak its IPC), on KDE Plasma (KWin), on GNOME and in X11 "
    "(Xorg) sessions; log in to one of those to use this tool.";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

template <class Grabber>
Result<std::unique_ptr<hotkeys::KeyGrabber>> opened(Result<std::unique_ptr<Grabber>> grabber) {
  if (!grabber) return grabber.failure();
  return std::unique_ptr<hotkeys::KeyGrabber>(std::move(*grabber));
}

// X11 grabs on their own X connection: in an X11 session every window's keys, under a
// Wayland compositor without a row only XWayland's.
Result<std::unique_ptr<hotkeys::KeyGrabber>> x11_key_grabs(hotkeys::HotkeyHandler handler, const SessionFacts&) {
  return opened(hotkeys::GlobalHotkeys::open(std::move(handler)));
}

constexpr std::array desktop_rows{
    // On sway the keys go through its bindings: X11 grabs would see only XWayland's windows.
    Desktop{.name = "sway",
            .fits = [](const SessionFacts& s) { return s.sway; },
            .make_backend = [](const SessionFacts& s) { return sway::make_backend(s.swaysock); },
            .open_key_grabs =
                [](hotkeys::HotkeyHandler handler, const SessionFacts& s) {
                  return opened(hotkeys::SwayHotkeys::open(std::move(handler), s.swaysock));
                },
            .journal_key = "sway"},
    // On Plasma's Wayland session KWin drives XWayland's windows too.
    Desktop{.name = "kwin",
            .fits = [](const SessionFacts& s) { return s.wayland() && s.kwin; },
            .make_backend = [](const SessionFacts&) { return kwin::make_backend(); },
            .open_key_grabs =
                [](hotkeys::HotkeyHandler handler, const SessionFacts&) {
                  return opened(
                      hotkeys::KwinHotkeys::open(std::move(handler), kwin::script_folder() / "kwin-hotkey-script.js"));
                },
            .journal_key = "kwin"},
    // On GNOME's Wayland session only the shell reaches other windows: through our
    // extension, which the backend explains when it is not enabled.
    Desktop{.name = "gnome",
            .fits = [](const SessionFacts& s) { return s.wayland() && s.gnome; },
            .make_backend = [](const SessionFacts&) { return gnome::make_backend(); },
            .open_key_grabs = [](hotkeys::HotkeyHandler handler,
                                 const SessionFacts&) -> Result<std::unique_ptr<hotkeys::KeyGrabber>> {
              // The backend knows why the extension does not answer (and says it the same way).
              if (const std::string why = gnome::GnomeBackend().unavailable_reason(); !why.empty())
                return Failure{"Global hotkeys are unavailable: " + why};
              return opened(hotkeys::GnomeHotkeys::open(std::move(handler)));
            },
            .journal_key = "gnome"},
    Desktop{.name = "x11",
            .fits = [](const SessionFacts& s) { return !s.wayland(); },
            .make_backend = [](const SessionFacts&) { return x11::make_backend(); },
            .open_key_grabs = x11_key_grabs,
            .journal_key = "x11"},
    // A Wayland compositor without a row: nothing to drive; XWayland's keys at least.
    Desktop{.name = "other",
            .fits = [](const SessionFacts&) { return true; },
            .make_backend = [](const SessionFacts&) -> std::unique_ptr<WindowBackend> {
              return std::make_unique<UnavailableBackend>(std::string(unsupported_wayland_reason));
            },
            .open_key_grabs = x11_key_grabs,
            .journal_key = "other"},
};

}  // namespace

SessionFacts read_session_facts() {
  SessionFacts facts{.xdg_session_type = variable("XDG_SESSION_TYPE"),
                     .wayland_display = variable("WAYLAND_DISPLAY"),
                     .swaysock = variable("SWAYSOCK")};
  facts.sway = !facts.swaysock.empty() && sway::socket_answers(facts.swaysock);
  // Only a Wayland session that is not sway asks the bus.
  facts.kwin = facts.wayland() && !facts.sway && kwin::kwin_session();
  facts.gnome = facts.wayland() && !facts.sway && !facts.kwin && gnome::gnome_shell_session();
  return facts;
}

std::span<const Desktop> desktops() { return desktop_rows; }

const Desktop& desktop_for(const SessionFacts& session) {
  for (const Desktop& row : desktop_rows) {
    if (row.fits(session)) return row;
  }
  return desktop_rows.back();
}

}  // namespace tarnly::engine

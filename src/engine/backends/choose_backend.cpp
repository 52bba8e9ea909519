#include "engine/backends/choose_backend.hpp"

#include <array>
#include <cstdlib>

#include "engine/backends/gnome/gnome_backend.hpp"
#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/backends/sway/sway_backend.hpp"
#include "engine/backends/unavailable/unavailable_backend.hpp"
#include "engine/backends/x11/x11_backend.hpp"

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

struct BackendRow {
  bool (*fits)(const SessionFacts&);
  std::unique_ptr<WindowBackend> (*make)(const SessionFacts&);
};

// One row per backend, tried in order.
constexpr std::array backend_rows{
    BackendRow{[](const SessionFacts& s) { return !s.swaysock.empty(); },
               [](const SessionFacts& s) { return sway::make_backend(s.swaysock); }},
    // On Plasma's Wayland session KWin drives XWayland's windows too.
    BackendRow{[](const SessionFacts& s) { return s.wayland() && s.kwin; },
               [](const SessionFacts&) { return kwin::make_backend(); }},
    // On GNOME's Wayland session only the shell reaches other windows: through our
    // extension, which the backend explains when it is not enabled.
    BackendRow{[](const SessionFacts& s) { return s.wayland() && s.gnome; },
               [](const SessionFacts&) { return gnome::make_backend(); }},
    BackendRow{[](const SessionFacts& s) { return !s.wayland(); },
               [](const SessionFacts&) { return x11::make_backend(); }},
};

}  // namespace

SessionFacts read_session_facts() {
  SessionFacts facts{.xdg_session_type = variable("XDG_SESSION_TYPE"),
                     .wayland_display = variable("WAYLAND_DISPLAY"),
                     .swaysock = variable("SWAYSOCK")};
  // Only a Wayland session that is not sway asks the bus.
  facts.kwin = facts.wayland() && facts.swaysock.empty() && kwin::kwin_session();
  facts.gnome = facts.wayland() && facts.swaysock.empty() && !facts.kwin && gnome::gnome_shell_session();
  return facts;
}

std::unique_ptr<WindowBackend> choose_backend(const SessionFacts& session) {
  for (const BackendRow& row : backend_rows) {
    if (row.fits(session)) return row.make(session);
  }
  return std::make_unique<UnavailableBackend>(std::string(unsupported_wayland_reason));
}

std::unique_ptr<WindowBackend> choose_backend() { return choose_backend(read_session_facts()); }

}  // namespace tarnly::engine

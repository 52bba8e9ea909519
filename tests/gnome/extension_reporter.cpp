// The backend's side of the extension tests: owns the app's bus name as the app does (on
// the process's shared connection) and answers one line of JSON for each command read
// from stdin: "report" (what the backend says about the extension), "list" (whether the
// window list arrives), "hide <id>" (what the engine answers for hiding that window).
#include <gio/gio.h>

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/glib_handles.hpp"
#include "engine/backends/gnome/gnome_backend.hpp"
#include "engine/engine.hpp"
#include "engine/errors.hpp"

int main() {
  using namespace tarnly::engine;
  const tarnly::glib::ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return 2;
  // 4: do not queue behind another owner.
  const tarnly::glib::VariantPtr owned(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "com.plover.tarnly", 4U), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!owned) return 3;

  gnome::GnomeBackend backend;
  WindowChanges state;
  std::cout << nlohmann::json{{"ready", true}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json answer;
    if (line == "report") {
      answer = {{"state", static_cast<int>(backend.extension_state())}, {"reason", backend.unavailable_reason()}};
    } else if (line == "list") {
      answer = {{"listed", backend.extension_windows().is_array()}};
    } else if (line.starts_with("hide ")) {
      const auto hidden = hide_window(backend, state, std::stoull(line.substr(5)));
      answer = {{"error", hidden.ok() ? std::string() : hidden.text()}};
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}

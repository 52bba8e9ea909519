/*
 * Carries waiting calls to GNOME Shell and to the app's extension object inside it, over the
 * process's shared session-bus connection. call_shell does the work and reports a failure as a
 * D-Bus error name and text; call fills in the extension's path and interface, and bool_reply and
 * grab_accelerator unpack its typed reply, so that a failure there becomes false or 0. Key presses
 * travel the other way, as a signal that listen_for_accelerators subscribes to and
 * forget_accelerators lets go of.
 */
#include "engine/backends/gnome/gnome_link.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "gnome_names.hpp"

namespace tarnly::engine::gnome {
namespace {

constexpr const char* shell_service = "org.gnome.Shell";

using glib::ConnectionPtr;
using glib::ErrorPtr;
using glib::VariantPtr;

}  // namespace

ConnectionPtr shared_bus() { return ConnectionPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); }

Reply call_shell(const char* path, const char* interface, const char* method, GVariant* parameters,
                 const char* reply_type) {
  const ConnectionPtr bus = shared_bus();
  if (!bus) {
    // The call would have consumed a floating variant; with no call made it is sunk and dropped
    // here, while a caller's own reference to one that is not floating stays as it was.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return {nullptr, "org.freedesktop.DBus.Error.NoServer", {}};
  }
  GError* raw = nullptr;
  Reply reply;
  reply.value.reset(g_dbus_connection_call_sync(bus.get(), shell_service, path, interface, method, parameters,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                                nullptr, &raw));
  const ErrorPtr error(raw);
  if (!reply.value && error) {
    // Errors that GLib raises itself, a timeout for instance, have no remote name, so error_name
    // can be empty while error_text is set.
    gchar* name = g_dbus_error_get_remote_error(error.get());
    reply.error_name = name != nullptr ? name : "";
    g_free(name);
    g_dbus_error_strip_remote_error(error.get());
    reply.error_text = error->message != nullptr ? error->message : "";
  }
  return reply;
}

Reply call(const char* method, GVariant* parameters, const char* reply_type) {
  return call_shell(std::string(bridge_path).c_str(), std::string(bridge_interface).c_str(), method, parameters,
                    reply_type);
}

bool bool_reply(const char* method, GVariant* parameters) {
  const Reply reply = call(method, parameters, "(b)");
  gboolean done = FALSE;
  if (reply.value) g_variant_get(reply.value.get(), "(b)", &done);
  return done != FALSE;
}

bool gnome_shell_session() {
  const ConnectionPtr bus = shared_bus();
  if (!bus) return false;
  // The bus daemon answers this, not the shell, so it works whatever state the extension is in.
  const VariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", shell_service), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  gboolean has = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has);
  return has != FALSE;
}

std::uint32_t grab_accelerator(const std::string& accelerator) {
  const Reply reply = call("GrabAccelerator", g_variant_new("(s)", accelerator.c_str()), "(u)");
  guint32 action = 0;
  if (reply.value) g_variant_get(reply.value.get(), "(u)", &action);
  return action;
}

bool ungrab_accelerator(std::uint32_t action) { return bool_reply("UngrabAccelerator", g_variant_new("(u)", action)); }

unsigned listen_for_accelerators(std::function<void(std::uint32_t action)> activated) {
  const ConnectionPtr bus = shared_bus();
  if (!bus) return 0;
  using Handler = std::function<void(std::uint32_t)>;
  return g_dbus_connection_signal_subscribe(
      bus.get(), shell_service, std::string(bridge_interface).c_str(), "AcceleratorActivated",
      std::string(bridge_path).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer handler) {
        // GLib does not hold a signal's arguments to a type, and unpacking another type with "(u)"
        // would be a programming error.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
        guint32 action = 0;
        g_variant_get(parameters, "(u)", &action);
        (*static_cast<Handler*>(handler))(action);
      },
      std::make_unique<Handler>(std::move(activated)).release(),
      [](gpointer handler) { std::unique_ptr<Handler>(static_cast<Handler*>(handler)).reset(); });
}

void forget_accelerators(unsigned subscription) {
  const ConnectionPtr bus = shared_bus();
  // 0 is what listen_for_accelerators gives without a bus. Unsubscribing also has GLib run the
  // free function given there, which deletes the handler.
  if (subscription != 0 && bus) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
}

}  // namespace tarnly::engine::gnome

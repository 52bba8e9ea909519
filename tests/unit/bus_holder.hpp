#pragma once

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "cli/bus_names.hpp"

// Holds `identifier` on the session bus at `address` and answers every Run call of the
// command line's interface with an empty list, until the process is ended. What holds it
// is whatever program runs this: the command line judges the holder by its executable.
namespace tarnly::cli::testing {

inline void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", R"({"ok":true,"value":[]})"));
}

[[noreturn]] inline void hold_name(const std::string& address, const std::string& identifier) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) _exit(10);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(bus::introspection(identifier).c_str(), nullptr);
  static const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, bus::object_path(identifier).c_str(), node->interfaces[0], &vtable,
                                        nullptr, nullptr, nullptr) == 0)
    _exit(11);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", identifier.c_str(), 4U /*DO_NOT_QUEUE*/),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) _exit(12);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  _exit(0);
}

}  // namespace tarnly::cli::testing

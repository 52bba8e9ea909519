"""A stand-in for the app on the bus of a test's GNOME Shell: a connection of its own that
owns the app's name (unless told not to) and calls the extension as the test says, one
JSON request a line on stdin, one JSON answer a line on stdout. Run by Debian's
/usr/bin/python3, which has GObject introspection.

Requests: {"call": method, "in": signature or null, "args": [...], "out": signature}
answers {"value": [...]} or {"error": D-Bus error name, "message": text};
{"release": true} lets the app's name go and answers {"value": []}."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APP_NAME = "com.plover.tarnly"
PATH = "/com/plover/tarnly/GnomeBridge"
INTERFACE = "com.plover.tarnly.GnomeBridge"


def bus_call(bus, method, signature, args, reply):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                         GLib.Variant(signature, tuple(args)), GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                         -1, None).unpack()


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    if "--no-name" not in sys.argv:
        # 4: do not queue; 1: now the primary owner.
        if bus_call(bus, "RequestName", "(su)", [APP_NAME, 4], "(u)")[0] != 1:
            print(json.dumps({"error": "name taken"}), flush=True)
            return
    print(json.dumps({"ready": bus.get_unique_name()}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        if request.get("release"):
            bus_call(bus, "ReleaseName", "(s)", [APP_NAME], "(u)")
            print(json.dumps({"value": []}), flush=True)
            continue
        parameters = GLib.Variant(request["in"], tuple(request["args"])) if request.get("in") else None
        try:
            value = bus.call_sync("org.gnome.Shell", PATH, INTERFACE, request["call"], parameters,
                                  GLib.VariantType(request["out"]), Gio.DBusCallFlags.NO_AUTO_START, 30000, None)
            print(json.dumps({"value": list(value.unpack())}), flush=True)
        except GLib.Error as e:
            name = Gio.DBusError.get_remote_error(e) or ""
            Gio.DBusError.strip_remote_error(e)
            print(json.dumps({"error": name, "message": e.message}), flush=True)


if __name__ == "__main__":
    main()

#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>

#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// Our own StatusNotifierItem on the session bus, for desktops whose tray is a
// StatusNotifierWatcher (KDE; GNOME with the AppIndicator extension). A library
// indicator can neither report a left click nor carry a tooltip; this one answers
// Activate and serves ToolTip, and exports its GtkMenu through dbusmenu. It
// registers with the watcher whenever one appears, so a restarted watcher gets it
// again. Event-loop thread only.
class StatusNotifierItem {
 public:
  // True when a StatusNotifierWatcher owns its name on the session bus now.
  static bool watcher_running();

  // Exports the item and its menu, and registers as soon as name and watcher are
  // there. `id` is the item's stable Id; `activate` runs on a primary activation.
  // Throws std::runtime_error when the item cannot be exported.
  StatusNotifierItem(const std::string& id, GdkPixbuf* image, GtkMenu* menu, const std::string& tooltip,
                     std::function<void()> activate);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  // Exports `menu` in place of the current one (the caller keeps the GtkMenu alive).
  void set_menu(GtkMenu* menu);
  // The tooltip's title, which is also the item's Title.
  void set_tooltip(const std::string& tooltip);

 private:
  struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };
  struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_retry(gpointer self);
  static void place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer self);

  void register_with_watcher();
  void emit(const char* signal);
  void pop_up_menu(int x, int y);

  std::string id_;
  std::string bus_name_;
  std::string tooltip_;
  std::function<void()> activate_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  std::unique_ptr<GVariant, VariantUnref> pixmaps_;  // a(iiay)
  GtkMenu* menu_ = nullptr;                          // borrowed
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  GObjectPtr<GCancellable> cancellable_;
  guint object_id_ = 0;
  guint name_owner_id_ = 0;
  guint watcher_watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  // A watcher owns its name a moment before it serves its object: a refused
  // registration is tried again, a little later each time, while that watcher stays.
  SourceHandle retry_;
  unsigned retries_ = 0;
  int menu_x_ = 0;
  int menu_y_ = 0;
};

}  // namespace tarnly::shell

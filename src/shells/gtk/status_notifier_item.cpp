/*
 * Serves a tray icon as an object on the session bus and keeps it registered with the desktop's
 * StatusNotifierWatcher. The constructor exports the object and its menu, then asks for a bus name
 * and watches for the watcher; registration goes out once both have been reported, in whichever
 * order. A refused registration is tried again on a timer until it succeeds, the watcher vanishes
 * or the tries run out. Hosts then read on_property and call on_method. The callbacks hold a plain
 * pointer to the item, so the destructor has to detach them before the members go.
 */
#include "shells/gtk/status_notifier_item.hpp"

#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnly::shell {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// About a minute of tries in all, 50 ms at first, then at most 2 s apart.
constexpr unsigned max_retries = 40;
constexpr guint retry_delay_ms = 50;
constexpr guint max_retry_delay_ms = 2000;

// GDBus checks incoming calls against this description, so a property or method added here also
// needs its branch in on_property or on_method.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The image as ARGB32 in network byte order, the pixmap form of the protocol.
void add_pixmap(GVariantBuilder& pixmaps, GdkPixbuf* image, int size) {
  const GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR));
  // A failed allocation leaves out this one size; the others are still offered.
  if (!scaled) return;
  const int width = gdk_pixbuf_get_width(scaled.get());
  const int height = gdk_pixbuf_get_height(scaled.get());
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const int channels = gdk_pixbuf_get_n_channels(scaled.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled.get()) != FALSE;
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());
  std::vector<guchar> argb;
  argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows can be padded at the end, so the step is the stride and not width times channels.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Written byte by byte, so the order is the same on any machine. An opaque RGB pixel 10, 20,
      // 30 becomes 255, 10, 20, 30.
      argb.insert(argb.end(), {alpha ? pixel[3] : guchar{255}, pixel[0], pixel[1], pixel[2]});
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, bytes);
}

GVariant* pixmaps_of(GdkPixbuf* image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // Hosts pick the size nearest their slot; the source's own size is the largest.
  const int largest = std::min(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
  // A 48 by 40 image is offered at 16, 22, 24 and 32, each scaled to a square. One whose shorter
  // side is below 16 gives an empty array.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    if (size <= largest) add_pixmap(pixmaps, image, size);
  // The builder's result is floating; sinking it gives pixmaps_ a reference of its own, which it
  // drops with g_variant_unref.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// An array without elements cannot tell its type, so the element type is spelled out. The result
// is floating, for the receiver to take over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

bool StatusNotifierItem::watcher_running() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // Asks the bus itself, so the question does not start a watcher. The call blocks for the answer,
  // and a failed call counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

StatusNotifierItem::StatusNotifierItem(const std::string& id, GdkPixbuf* image, GtkMenu* menu,
                                       const std::string& tooltip, std::function<void()> activate)
    : id_(id), tooltip_(tooltip), activate_(std::move(activate)), cancellable_(g_cancellable_new()) {
  GErrorSlot error;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) throw std::runtime_error("the tray icon cannot be built: " + error.message());
  node_.reset(g_dbus_node_info_new_for_xml(introspection, error.out()));
  if (!node_) throw std::runtime_error("the tray icon cannot be built: " + error.message());
  // Scaled once here; later reads of IconPixmap only hand out references to this array.
  pixmaps_.reset(pixmaps_of(image));

  // The empty third entry is the property setter: the description declares read access only.
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_.get(), item_path,
                                                 g_dbus_node_info_lookup_interface(node_.get(), item_interface),
                                                 &vtable, this, nullptr, error.out());
  if (object_id_ == 0) throw std::runtime_error("the tray icon cannot be built: " + error.message());

  menu_server_.reset(dbusmenu_server_new(menu_path));
  if (!menu_server_) {
    // No destructor runs for a constructor that throws, so the object is taken off by hand. Left
    // registered, it would keep calling back with a pointer to an item that was never finished.
    g_dbus_connection_unregister_object(bus_.get(), object_id_);
    throw std::runtime_error("the tray icon cannot be built");
  }
  set_menu(menu);

  // The name the protocol asks items to own; the watcher is told this name.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Comes after the object and the menu are exported, so a host that learns the name finds both
  // being served.
  name_owner_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                on_name_acquired, on_name_lost, this, nullptr);
  // Appeared fires for the watcher present now and again for every new owner, so a
  // restarted watcher learns of the item again.
  watcher_watch_id_ = g_bus_watch_name_on_connection(bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // A registration still under way calls back even after the item is gone. Cancelling makes it end
  // with the error that on_registered returns on without reading the item.
  g_cancellable_cancel(cancellable_.get());
  retry_.reset();
  g_bus_unwatch_name(watcher_watch_id_);
  // Giving up the name is what takes the item off the watcher's list.
  g_bus_unown_name(name_owner_id_);
  g_dbus_connection_unregister_object(bus_.get(), object_id_);
  menu_root_.reset();
  menu_server_.reset();
  // Outgoing messages are queued. Flushing waits until they are written, so the bus hears of the
  // released name even if the process ends right after.
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// Builds a dbusmenu tree from the widgets for remote hosts and keeps the widget menu for
// pop_up_menu. Tray::Icon calls this before it destroys the old menu, so menu_ already points at
// the new one by then.
void StatusNotifierItem::set_menu(GtkMenu* menu) {
  menu_ = menu;
  menu_root_.reset(dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(menu)));
  dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
}

void StatusNotifierItem::set_tooltip(const std::string& tooltip) {
  // Stored before the signals go out: they carry no value, and hosts answer them by reading Title
  // and ToolTip again.
  tooltip_ = tooltip;
  emit("NewTitle");
  emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal) {
  // Without a destination the signal goes to every listener. No arguments are passed, so
  // NewStatus, which declares one, cannot be sent through here.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, item_path, item_interface, signal, nullptr, nullptr);
}

void StatusNotifierItem::register_with_watcher() {
  // Both callbacks and the retry timer come through here. If the watcher appears before the name
  // is owned, that first call returns and the one from on_name_acquired registers.
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable_.get(), on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  const GErrorPtr error(raw_error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    static_cast<StatusNotifierItem*>(self)->retries_ = 0;
    return;
  }
  // A cancelled call belongs to an item that is gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& item = *static_cast<StatusNotifierItem*>(self);
  // Without a watcher there is nothing to retry; on_watcher_appeared starts afresh when one comes
  // back.
  if (!item.watcher_present_ || item.retries_ >= max_retries) return;
  // The waits are 50, 100, 200, 400 and 800 ms, then 1600 ms for each later try, because the shift
  // stops at 5. All 40 add up to about 58 s. The bound also keeps the shift from overflowing as
  // the count grows.
  const guint delay = std::min(retry_delay_ms << std::min(item.retries_, 5U), max_retry_delay_ms);
  ++item.retries_;
  item.retry_ = SourceHandle(g_timeout_add(delay, on_retry, &item));
}

gboolean StatusNotifierItem::on_retry(gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  // Returning G_SOURCE_REMOVE ends this timer, so the handle gives up its id first and does not
  // try to remove it a second time.
  item.retry_.forget();
  item.register_with_watcher();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  item.name_owned_ = true;
  item.register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  // GDBus also reports a loss when the name could not be had in the first place. Registration then
  // waits for on_name_acquired.
  static_cast<StatusNotifierItem*>(self)->name_owned_ = false;
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  item.watcher_present_ = true;
  // Failures of an earlier watcher do not count against this one: the pending try is dropped and
  // the waits start again at 50 ms. The registration below would otherwise be followed by a stale
  // one.
  item.retry_.reset();
  item.retries_ = 0;
  item.register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  item.watcher_present_ = false;
  // Only a waiting timer is dropped here. A call already on its way that then fails stops at the
  // watcher_present_ test in on_registered.
  item.retry_.reset();
}

void StatusNotifierItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  const std::string_view name = method;
  // Reply first: the action may take a while and the host should not wait for it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    item.activate_();
  } else if (name == "ContextMenu") {
    gint x = 0;
    gint y = 0;
    // GDBus has matched the arguments against the description, so two integers are certain here.
    g_variant_get(parameters, "(ii)", &x, &y);
    item.pop_up_menu(x, y);
  }
  // SecondaryActivate (the middle button) and Scroll do nothing, as on the other trays.
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* property, GError** error, gpointer self) {
  const auto& item = *static_cast<const StatusNotifierItem*>(self);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item.id_.c_str());
  if (name == "Title") return g_variant_new_string(item.tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // The receiver releases what it is given, so it gets a reference of its own; the cached array
  // has to outlive each read.
  if (name == "IconPixmap") return g_variant_ref(item.pixmaps_.get());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The fields are icon name, icon pixmaps, title and text; only the title is filled. The @ passes
  // the empty array in as a ready-made value.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item.tooltip_.c_str(), "");
  // Not a menu only: a left click activates, the menu comes with the right button.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  // Every property in the description is answered above; one added there without a branch here
  // ends in this error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// For hosts that do not read the menu over dbusmenu: the item shows it itself.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void StatusNotifierItem::pop_up_menu(int x, int y) {
  // GTK asks for the position through place_menu, which has only the item to read it from, so the
  // point is stored before the popup call.
  menu_x_ = x;
  menu_y_ = y;
  // The only popup call that places a menu at a given screen point without a
  // triggering event; the host's request carries none.
  gtk_menu_popup(menu_, nullptr, nullptr, place_menu, this, 0, gtk_get_current_event_time());
}
G_GNUC_END_IGNORE_DEPRECATIONS

void StatusNotifierItem::place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer self) {
  // Setting push_in lets GTK shift the menu back onto the screen when the point lies close to an
  // edge.
  const auto& item = *static_cast<const StatusNotifierItem*>(self);
  *x = item.menu_x_;
  *y = item.menu_y_;
  *push_in = TRUE;
}

}  // namespace tarnly::shell

#include "shells/gtk/tray.hpp"

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "engine/errors.hpp"
#include "shell_config.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray icon GTK has,
// and the only kind that reports a left click on classic trays.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tarnly::shell {
namespace {

using shell::GObjectPtr;

constexpr const char* item_key = "tarnly-tray-item";
constexpr std::string_view initial_show = "显示主窗口";
constexpr std::string_view initial_quit = "退出程序";

bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

bool status_notifier_host_running() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

// The native icon behind the tray: exactly one of the two kinds.
class Tray::Icon {
 public:
  Icon(Tray& tray, Kind kind, GdkPixbuf* image, GtkMenu* menu, const std::string& tooltip) : tray_(tray) {
    set_menu(menu);
    if (kind == Kind::xembed) {
      status_icon_.reset(gtk_status_icon_new_from_pixbuf(image));
      if (!status_icon_) throw std::runtime_error("the tray icon cannot be built");
      const std::string name(identifier);
      gtk_status_icon_set_name(status_icon_.get(), name.c_str());
      gtk_status_icon_set_title(status_icon_.get(), tooltip.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip.c_str());
      g_signal_connect(status_icon_.get(), "button-press-event", G_CALLBACK(on_press), this);
      g_signal_connect(status_icon_.get(), "button-release-event", G_CALLBACK(on_release), this);
      g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(on_popup), this);
      gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    } else {
      // An SNI host reads the image from a file: a private copy in the runtime directory.
      const std::string identifier_text(config::identity.identifier);
      icon_directory_.reset(g_build_filename(g_get_user_runtime_dir(), identifier_text.c_str(), nullptr));
      g_mkdir_with_parents(icon_directory_.get(), 0700);
      icon_path_.reset(g_build_filename(icon_directory_.get(), "tarnly-tray.png", nullptr));
      shell::GErrorSlot error;
      if (!gdk_pixbuf_save(image, icon_path_.get(), "png", error.out(), nullptr))
        throw std::runtime_error("the tray icon cannot be built: " + error.message());
      const std::string id = identifier_text + "." + std::string(identifier);
      indicator_.reset(app_indicator_new_with_path(id.c_str(), "tarnly-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   icon_directory_.get()));
      if (!indicator_) throw std::runtime_error("the tray icon cannot be built");
      app_indicator_set_title(indicator_.get(), tooltip.c_str());
      app_indicator_set_menu(indicator_.get(), menu_.get());
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    }
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  ~Icon() {
    if (status_icon_) {
      g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
      gtk_status_icon_set_visible(status_icon_.get(), FALSE);
    }
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    status_icon_.reset();
    indicator_.reset();
    if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
    if (icon_path_) ::unlink(icon_path_.get());
    if (icon_directory_) ::rmdir(icon_directory_.get());
  }

  void relabel(GtkMenu* menu, const std::string& tooltip) {
    GObjectPtr<GtkMenu> old = std::move(menu_);
    set_menu(menu);
    if (indicator_) {
      app_indicator_set_menu(indicator_.get(), menu_.get());
      app_indicator_set_title(indicator_.get(), tooltip.c_str());
    } else {
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip.c_str());
      gtk_status_icon_set_title(status_icon_.get(), tooltip.c_str());
    }
    if (old) gtk_widget_destroy(GTK_WIDGET(old.get()));
  }

 private:
  void set_menu(GtkMenu* menu) {
    g_object_ref_sink(menu);
    menu_.reset(menu);
  }

  // Left button: a click (on release) or a double click shows the window; the
  // press itself and the other buttons do nothing here.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) static_cast<Icon*>(self)->tray_.actions_.show();
    return event->button == 1;
  }
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->button != 1) return FALSE;
    static_cast<Icon*>(self)->tray_.actions_.show();
    return TRUE;
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
    auto& icon = *static_cast<Icon*>(self);
    gtk_menu_popup_at_pointer(icon.menu_.get(), nullptr);
  }

  Tray& tray_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<GtkMenu> menu_;
  shell::GCharPtr icon_directory_;
  shell::GCharPtr icon_path_;
};

Tray::Tray(UiThread& ui, GdkPixbuf* image, Actions actions) : ui_(ui), actions_(std::move(actions)) {
  if (image == nullptr) throw std::runtime_error("default app icon is configured");
  // An SNI host is used only when no XEmbed tray runs; with neither, the XEmbed
  // icon waits and appears as soon as a tray starts.
  kind_ = !xembed_tray_running() && status_notifier_host_running() ? Kind::status_notifier : Kind::xembed;
  GtkMenu* menu = build_menu(std::string(initial_show), std::string(initial_quit));
  icon_ = std::make_unique<Icon>(*this, kind_, image, menu, std::string(config::identity.product_name));
}

Tray::~Tray() = default;

GtkMenu* Tray::build_menu(const std::string& show_label, const std::string& quit_label) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& [id, label] : {std::pair{"show", &show_label}, std::pair{"quit", &quit_label}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label->c_str());
    g_object_set_data(G_OBJECT(item), item_key, const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return GTK_MENU(menu);
}

void Tray::on_menu_item(GtkMenuItem* item, gpointer self) {
  // Dispatches by identifier, so relabelled menus keep working.
  const std::string_view id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_key));
  auto& tray = *static_cast<Tray*>(self);
  if (id == "show") {
    tray.actions_.show();
  } else if (id == "quit") {
    tray.actions_.quit();
  }
}

Result<Done> Tray::relabel(const std::string& show_label, const std::string& quit_label,
                           const std::string& tooltip) {
  Result<Done> outcome = Done{};
  const bool ran = ui_.run_and_wait([&] {
    GtkMenu* menu = build_menu(show_label, quit_label);
    if (!icon_) {
      g_object_ref_sink(menu);
      gtk_widget_destroy(GTK_WIDGET(menu));
      g_object_unref(menu);
      outcome = engine::failure(engine::EngineError::tray_unavailable);
      return;
    }
    icon_->relabel(menu, tooltip);
  });
  if (!ran) return engine::failure(engine::EngineError::tray_unavailable);
  return outcome;
}

void Tray::remove() { icon_.reset(); }

}  // namespace tarnly::shell

G_GNUC_END_IGNORE_DEPRECATIONS

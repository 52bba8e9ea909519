#include "shells/gtk/tray.hpp"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <stdexcept>
#include <utility>

#include "engine/errors.hpp"
#include "shell_config.hpp"
#include "shells/gtk/status_notifier_item.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray icon GTK has,
// and the only kind that reports a left click on classic trays.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tarnly::shell {
namespace {

using shell::GObjectPtr;

constexpr const char* item_key = "tarnly-tray-item";
constexpr std::string_view initial_show = "显示主窗口";
constexpr std::string_view initial_quit = "退出程序";
// A hidden window's line is this and the window's id.
constexpr std::string_view hidden_prefix = "hidden:";

}  // namespace

// The native icon behind the tray: exactly one of the two kinds.
class Tray::Icon {
 public:
  Icon(Tray& tray, Kind kind, GdkPixbuf* image, GtkMenu* menu, const std::string& tooltip) : tray_(tray) {
    set_menu(menu);
    if (kind == Kind::xembed) {
      status_icon_.reset(gtk_status_icon_new_from_pixbuf(image));
      if (!status_icon_) throw std::runtime_error("the tray icon cannot be built");
      name_icon_window();
      // A tray that restarts embeds a new icon window: it gets its name too.
      g_signal_connect(status_icon_.get(), "notify::embedded", G_CALLBACK(on_embedded), this);
      gtk_status_icon_set_title(status_icon_.get(), tooltip.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip.c_str());
      g_signal_connect(status_icon_.get(), "button-press-event", G_CALLBACK(on_press), this);
      g_signal_connect(status_icon_.get(), "button-release-event", G_CALLBACK(on_release), this);
      g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(on_popup), this);
      gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    } else {
      const std::string id = std::string(config::identity.identifier) + "." + std::string(identifier);
      item_ = std::make_unique<StatusNotifierItem>(id, image, menu_.get(), tooltip, [this] { tray_.actions_.show(); });
    }
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  ~Icon() {
    if (status_icon_) {
      g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
      gtk_status_icon_set_visible(status_icon_.get(), FALSE);
    }
    status_icon_.reset();
    item_.reset();
    if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
  }

  [[nodiscard]] bool embedded() const {
    return status_icon_ && gtk_status_icon_is_embedded(status_icon_.get()) != FALSE;
  }

  void relabel(GtkMenu* menu, const std::string& tooltip) {
    GObjectPtr<GtkMenu> old = std::move(menu_);
    set_menu(menu);
    if (item_) {
      item_->set_menu(menu_.get());
      item_->set_tooltip(tooltip);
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

  // The icon window's WM_CLASS is the identifier. Written on the realized window:
  // gtk_status_icon_set_name would hide, unrealize and show the freshly shown icon
  // again, and that second window gets one frame-clock thaw too many from GTK
  // ("gdk_window_thaw_toplevel_updates: assertion ... failed" at every start).
  void name_icon_window() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    const Window window = gtk_status_icon_get_x11_window_id(status_icon_.get());
    if (window == None) return;
    std::string name(identifier);
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(GDK_DISPLAY_XDISPLAY(display), window, &hint);
  }
  static void on_embedded(GtkStatusIcon*, GParamSpec*, gpointer self) { static_cast<Icon*>(self)->name_icon_window(); }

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
  std::unique_ptr<StatusNotifierItem> item_;
  GObjectPtr<GtkMenu> menu_;
};

Tray::Tray(UiThread& ui, GdkPixbuf* image, Actions actions)
    : ui_(ui), actions_(std::move(actions)), image_(ref_object(image)) {
  if (image == nullptr) throw std::runtime_error("default app icon is configured");
  labels_ = {std::string(initial_show), std::string(initial_quit), std::string(config::identity.product_name), {}};
  // A StatusNotifierWatcher means the desktop's tray speaks that protocol (an XEmbed
  // tray beside it is usually its compatibility proxy); otherwise the XEmbed icon,
  // which waits for a tray to start when none runs yet.
  kind_ = StatusNotifierItem::watcher_running() ? Kind::status_notifier : Kind::xembed;
  icon_ = std::make_unique<Icon>(*this, kind_, image_.get(), build_menu(labels_.show, labels_.quit), labels_.tooltip);
  if (kind_ == Kind::xembed) {
    watcher_watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                         G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr, this, nullptr);
  }
}

bool Tray::host_running() {
  if (StatusNotifierItem::watcher_running()) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

Tray::~Tray() { stop_watching(); }

void Tray::stop_watching() {
  if (watcher_watch_id_ != 0) g_bus_unwatch_name(watcher_watch_id_);
  watcher_watch_id_ = 0;
}

void Tray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto& tray = *static_cast<Tray*>(self);
  // An icon that a tray shows already stays where it is.
  if (!tray.icon_ || tray.kind_ != Kind::xembed || tray.icon_->embedded()) return;
  try {
    auto item = std::make_unique<Icon>(tray, Kind::status_notifier, tray.image_.get(),
                                       tray.build_menu(tray.labels_.show, tray.labels_.quit), tray.labels_.tooltip);
    tray.icon_ = std::move(item);
    tray.kind_ = Kind::status_notifier;
    tray.stop_watching();
  } catch (const std::exception&) {
    // The XEmbed icon stays; a later watcher may take the item.
  }
}

GtkMenu* Tray::build_menu(const std::string& show_label, const std::string& quit_label) {
  GtkWidget* menu = gtk_menu_new();
  const auto add = [&](const std::string& id, const std::string& label) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data_full(G_OBJECT(item), item_key, g_strdup(id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  };
  const auto separate = [&] {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
    gtk_widget_show(separator);
  };
  const app::TrayEntries& entries = labels_.entries;
  add("show", show_label);
  // The hidden windows apart from the app's own lines: a title may read like one of them.
  if (!entries.hidden.empty()) {
    separate();
    for (const auto& line : entries.hidden) add(std::string(hidden_prefix) + line.id, line.label);
    if (!entries.more.empty()) add("hidden-more", entries.more);
    separate();
  }
  if (!labels_.click_through.empty()) add("click-through", labels_.click_through);
  if (!entries.restore_all.empty()) add("restore-all", entries.restore_all);
  add("quit", quit_label);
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
  } else if (id == "click-through") {
    tray.actions_.clear_click_through();
  } else if (id == "hidden-more") {
    tray.actions_.hidden_more();
  } else if (id == "restore-all") {
    tray.actions_.restore_all();
  } else if (id.starts_with(hidden_prefix)) {
    tray.actions_.show_hidden(std::string(id.substr(hidden_prefix.size())));
  }
}

Result<Done> Tray::relabel(const std::string& show_label, const std::string& quit_label, const std::string& tooltip) {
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
    labels_.show = show_label;
    labels_.quit = quit_label;
    labels_.tooltip = tooltip;
  });
  if (!ran) return engine::failure(engine::EngineError::tray_unavailable);
  return outcome;
}

void Tray::show_click_through(const std::string& label) {
  ui_.post([this, label] {
    if (label == labels_.click_through) return;
    labels_.click_through = label;
    if (icon_) icon_->relabel(build_menu(labels_.show, labels_.quit), labels_.tooltip);
  });
}

void Tray::show_entries(app::TrayEntries entries) {
  ui_.post([this, entries = std::move(entries)]() mutable {
    if (entries == labels_.entries) return;
    labels_.entries = std::move(entries);
    if (icon_) icon_->relabel(build_menu(labels_.show, labels_.quit), labels_.tooltip);
  });
}

void Tray::remove() {
  stop_watching();
  icon_.reset();
}

}  // namespace tarnly::shell

G_GNUC_END_IGNORE_DEPRECATIONS

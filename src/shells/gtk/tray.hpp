#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tray_menu.hpp"
#include "commands/command_surface.hpp"
#include "shells/gtk/gobject.hpp"
#include "shells/gtk/ui_thread.hpp"

namespace tarnly::shell {

// The host's tray icon `main-tray` with its menu `show` / the hidden windows, newest
// first, and `hidden-more` / `click-through` / `restore-all` / `quit` (the middle lines
// only while there is something for them). Desktops differ:
// where a StatusNotifierWatcher runs, our own StatusNotifierItem (a left click
// activates, the menu goes over dbusmenu); otherwise an XEmbed icon (GtkStatusIcon),
// which appears as soon as an XEmbed tray runs. Event-loop thread, except relabel() and
// show_click_through().
class Tray final : public commands::TrayLabels {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> quit;
    std::function<void()> clear_click_through;
    std::function<void(const std::string& id)> show_hidden;  // a hidden window's line
    std::function<void()> hidden_more;                       // opens the Hidden windows view
    std::function<void()> restore_all;                       // every window put back
  };
  enum class Kind { xembed, status_notifier };

  // Whether the session has a tray that would show the icon now: a StatusNotifierWatcher,
  // or on X11 the owner of the screen's system tray selection.
  static bool host_running();
  static constexpr std::string_view identifier = "main-tray";

  // Creates and shows the icon. Throws std::runtime_error when it cannot be built.
  Tray(UiThread& ui, GdkPixbuf* image, Actions actions);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray() override;

  // Event-loop thread.
  [[nodiscard]] Kind kind() const { return kind_; }

  // Any thread: replaces the menu and the tooltip on the event-loop thread and waits.
  Result<Done> relabel(const std::string& show_label, const std::string& quit_label,
                       const std::string& tooltip) override;

  // Any thread: the click-through line gets this text, or goes (empty); the menu is
  // rebuilt on the event-loop thread, in the order of the calls, without waiting.
  void show_click_through(const std::string& label);
  // Any thread: the hidden windows' and put-back lines become these, the same way.
  void show_entries(app::TrayEntries entries);

  // Removes the icon (exit clean-up). Later relabels answer "tray unavailable".
  void remove();

 private:
  class Icon;
  struct Labels {
    std::string show;
    std::string quit;
    std::string tooltip;
    std::string click_through;  // empty: no such line
    app::TrayEntries entries;
  };
  GtkMenu* build_menu(const std::string& show_label, const std::string& quit_label);
  static void on_menu_item(GtkMenuItem* item, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  void stop_watching();

  UiThread& ui_;
  Actions actions_;
  GObjectPtr<GdkPixbuf> image_;
  Kind kind_;
  Labels labels_;  // the last ones set, for an icon built later
  std::unique_ptr<Icon> icon_;
  // While the XEmbed icon is not embedded: a watcher that starts later (the desktop's
  // panel coming up after the app at log-in) gets a StatusNotifierItem instead.
  guint watcher_watch_id_ = 0;
};

}  // namespace tarnly::shell

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_surface.hpp"
#include "shells/gtk/gobject.hpp"
#include "shells/gtk/ui_thread.hpp"

namespace tarnly::shell {

// The host's tray icon `main-tray` with its menu `show` / `quit`. Desktops differ:
// where a StatusNotifierWatcher runs, our own StatusNotifierItem (a left click
// activates, the menu goes over dbusmenu); otherwise an XEmbed icon (GtkStatusIcon),
// which appears as soon as an XEmbed tray runs. Event-loop thread, except relabel().
class Tray final : public commands::TrayLabels {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> quit;
  };
  enum class Kind { xembed, status_notifier };

  static constexpr std::string_view identifier = "main-tray";

  // Creates and shows the icon. Throws std::runtime_error when it cannot be built.
  Tray(UiThread& ui, GdkPixbuf* image, Actions actions);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray() override;

  [[nodiscard]] Kind kind() const { return kind_; }

  // Any thread: replaces the menu and the tooltip on the event-loop thread and waits.
  Result<Done> relabel(const std::string& show_label, const std::string& quit_label,
                       const std::string& tooltip) override;

  // Removes the icon (exit clean-up). Later relabels answer "tray unavailable".
  void remove();

 private:
  class Icon;
  GtkMenu* build_menu(const std::string& show_label, const std::string& quit_label);
  static void on_menu_item(GtkMenuItem* item, gpointer self);

  UiThread& ui_;
  Actions actions_;
  Kind kind_;
  std::unique_ptr<Icon> icon_;
};

}  // namespace tarnly::shell

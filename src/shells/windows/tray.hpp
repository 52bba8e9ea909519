#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_surface.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The host's notification-area icon `main-tray` with its menu `show` / `click-through` /
// `quit` (the middle line only while windows are click-through). Owned and driven by the
// event-loop thread, except relabel().
//
// When the icon cannot be added (no taskbar yet, Explorer restarting) the tray waits:
// Explorer broadcasts TaskbarCreated when it comes (back), and the icon is added then.
class Tray final : public commands::TrayLabels {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> quit;
    std::function<void()> clear_click_through;
  };
  enum MenuItem : UINT { item_show = 1, item_quit = 2, item_click_through = 3 };

  static constexpr std::string_view identifier = "main-tray";

  // `icon` must outlive the tray.
  Tray(HICON icon, Actions actions);
  // The program's icon at the notification area's size for the system's DPI, as the
  // shell asks for it; null if it cannot be loaded.
  static UniqueIcon load_icon();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray() override;

  // Any thread: replaces the menu and the tooltip on the event-loop thread and waits.
  Result<Done> relabel(const std::string& show_label, const std::string& quit_label,
                       const std::string& tooltip) override;

  // Event-loop thread: the click-through line gets this text, or goes (empty).
  void show_click_through(const std::string& label);

  // Removes the icon (exit clean-up). Later relabels answer "tray unavailable".
  void remove();

  [[nodiscard]] bool added() const { return added_; }
  // The hidden window that receives the icon's messages.
  [[nodiscard]] HWND window() const { return window_.get(); }
  [[nodiscard]] HMENU menu() const { return menu_.get(); }
  [[nodiscard]] const std::wstring& tooltip() const { return tooltip_; }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Labels {
    std::wstring show, quit, tooltip;
  };
  Result<Done> build_menu();
  bool add();
  Result<Done> apply(const Labels& labels);
  void open_menu(POINT at);

  HICON icon_;
  Actions actions_;
  UINT taskbar_created_;
  UniqueWindow window_;
  UniqueMenu menu_;
  std::wstring tooltip_;
  std::wstring show_label_, quit_label_, click_through_label_;  // the menu's texts; the last empty: no line
  bool added_ = false;
  bool removed_ = false;
  // While the menu is open its handle must live: a change waits until it closes.
  bool menu_open_ = false;
  bool menu_outdated_ = false;
};

}  // namespace tarnly::winshell

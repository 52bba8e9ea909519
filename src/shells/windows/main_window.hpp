#pragma once

#include <functional>
#include <string>

#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The window `main`: 760 × 690 logical pixels centred on the primary work area, at
// least 660 × 640, closing hides it. Event-loop thread only.
class MainWindow {
 public:
  struct Events {
    std::function<void(const RECT& client)> resized;
    // Shown and not minimized, or hidden or minimized.
    std::function<void(bool visible)> visibility;
    // Hidden (closed to the tray), or shown again; minimizing is neither.
    std::function<void(bool hidden)> hidden;
    std::function<void()> moved;
    // The window got the keyboard focus: the page takes it.
    std::function<void()> focused;
    // The session ends (log-off, shut-down): the process may end as soon as the
    // handler returns, so the exit work runs inside it.
    std::function<void()> session_ending;
  };

  // `shown`: shown at once (else it stays hidden until show()).
  MainWindow(HICON large_icon, HICON small_icon, bool shown, Events events);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() = default;

  [[nodiscard]] HWND handle() const { return window_.get(); }
  // show_main_window: visible, restored from minimized, in front with the focus.
  void show();
  void hide();
  void set_title(const std::wstring& title);
  // In place of the page (which is gone): `text` and a "Try again" button that calls
  // `try_again`; clear_failure() takes them away. The app runs on meanwhile.
  void show_failure(const std::wstring& text, std::function<void()> try_again);
  void clear_failure();

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void place_failure();

  Events events_;
  UniqueWindow window_;
  // Children of window_ (they go with it); null while no failure is shown.
  HWND failure_text_ = nullptr;
  HWND try_again_button_ = nullptr;
  std::function<void()> try_again_;
};

inline constexpr wchar_t main_window_class[] = L"TarnlyMainWindow";

}  // namespace tarnly::winshell

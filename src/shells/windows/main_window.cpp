#include "shells/windows/main_window.hpp"

#include <stdexcept>

#include "shell_config.hpp"

namespace tarnly::winshell {
namespace {

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The outer size of a window whose client area is `width` × `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

MainWindow::MainWindow(HICON large_icon, HICON small_icon, bool shown, Events events) : events_(std::move(events)) {
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<MainWindow>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.hIcon = large_icon;
  description.hIconSm = small_icon;
  description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  description.lpszClassName = main_window_class;
  if (!ensure_window_class(description)) throw std::runtime_error("the main window class cannot be registered");

  const auto& config = config::main_window;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const auto centred = [&work](SIZE size) {
    return POINT{work.left + ((work.right - work.left) - size.cx) / 2,
                 work.top + ((work.bottom - work.top) - size.cy) / 2};
  };
  SIZE size = outer_size(config.width, config.height, GetDpiForSystem());
  POINT at = centred(size);
  window_.reset(CreateWindowExW(0, main_window_class, widen(config.title).c_str(), WS_OVERLAPPEDWINDOW, at.x, at.y,
                                size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this));
  if (!window_)
    throw std::runtime_error("the main window cannot be created (error " + std::to_string(GetLastError()) + ")");
  // The system's DPI is the primary monitor's at log-on; the monitor the window is on may
  // have another scale now. Sized again, still hidden, for the one it is on.
  if (const UINT dpi = GetDpiForWindow(window_.get()); dpi != 0 && dpi != GetDpiForSystem()) {
    size = outer_size(config.width, config.height, dpi);
    at = centred(size);
    SetWindowPos(window_.get(), nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!shown) return;
  ShowWindow(window_.get(), SW_SHOWNORMAL);
  SetForegroundWindow(window_.get());
}

void MainWindow::show() {
  HWND window = window_.get();
  if (window == nullptr) return;
  if (IsIconic(window) != FALSE) {
    ShowWindow(window, SW_RESTORE);
  } else {
    ShowWindow(window, SW_SHOW);
  }
  SetForegroundWindow(window);
  SetFocus(window);
}

void MainWindow::hide() {
  if (window_) ShowWindow(window_.get(), SW_HIDE);
}

void MainWindow::set_title(const std::wstring& title) {
  if (window_) SetWindowTextW(window_.get(), title.c_str());
}

LRESULT MainWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Closing only hides: the page, its state and its hotkeys stay.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(window);
      const SIZE minimum = outer_size(config::main_window.min_width, config::main_window.min_height,
                                      dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT client{};
      GetClientRect(window, &client);
      if (events_.resized) events_.resized(client);
      if (events_.visibility) events_.visibility(wparam != SIZE_MINIMIZED && IsWindowVisible(window) != FALSE);
      return 0;
    }
    case WM_SHOWWINDOW:
      if (events_.visibility) events_.visibility(wparam != FALSE && IsIconic(window) == FALSE);
      // lparam 0: ShowWindow on this window, not its owner's or another window's doing.
      if (lparam == 0 && events_.hidden) events_.hidden(wparam == FALSE);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE && events_.session_ending) events_.session_ending();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace tarnly::winshell

/*
 * Owns the app's main window and turns its messages into the callbacks in Events, each of which
 * may be left empty. The constructor sizes and centres the window while it is hidden and shows it
 * only if asked; closing hides it, so show() can bring the same window back. A failure is shown as
 * a text and a button inside the client area, and a click removes both before the stored callback
 * runs. WM_SIZE lays them out again, so they follow changes of size.
 */
#include "shells/windows/main_window.hpp"

#include <algorithm>
#include <stdexcept>

#include "shell_config.hpp"

namespace tarnly::winshell {
namespace {

// The "Try again" button's command identifier.
constexpr int try_again_command = 101;

// Logical pixels count at 96 DPI, and MulDiv rounds to the nearest pixel: 32 at 144 DPI gives 48.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The outer size of a window whose client area is `width` × `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
  // The adjusted rectangle grows outwards from the client area, so left and top turn negative and
  // the size must be taken as a difference.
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
  // The work area need not begin at 0, for instance with the taskbar on the left, so its origin is
  // added. With an area from 0 to 1920 and a window 1000 wide, x is 460.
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
  // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE.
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

void MainWindow::show_failure(const std::wstring& text, std::function<void()> try_again) {
  if (!window_) return;
  // A repeated failure replaces the callback and the text but reuses the child windows that
  // already exist. New ones start with no size; place_failure() gives them one.
  try_again_ = std::move(try_again);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (failure_text_ == nullptr) {
    failure_text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0, window_.get(),
                                    nullptr, instance, nullptr);
  }
  if (try_again_button_ == nullptr) {
    try_again_button_ = CreateWindowExW(
        0, L"BUTTON", L"Try again", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, window_.get(),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(try_again_command)), instance, nullptr);
  }
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND child : {failure_text_, try_again_button_}) {
    if (child != nullptr) SendMessageW(child, WM_SETFONT, font, TRUE);
  }
  if (failure_text_ != nullptr) SetWindowTextW(failure_text_, text.c_str());
  place_failure();
}

// Clearing the handles matters as much as destroying the windows: place_failure() then returns
// early, and the next show_failure() creates new children.
void MainWindow::clear_failure() {
  for (HWND* child : {&failure_text_, &try_again_button_}) {
    if (*child != nullptr) DestroyWindow(*child);
    *child = nullptr;
  }
  try_again_ = nullptr;
}

// The text across the middle of the client area, the button below it.
void MainWindow::place_failure() {
  if (!window_ || failure_text_ == nullptr) return;
  const UINT dpi = GetDpiForWindow(window_.get());
  const UINT at = dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
  RECT client{};
  GetClientRect(window_.get(), &client);
  // For a client area of 800 × 600 at 96 DPI, the text is 736 wide at (32, 200) and the button
  // sits at (340, 332). In a low window the top stops at the margin, and in a narrow one the width
  // stops at 0.
  const int margin = scaled(32, at);
  const int text_height = scaled(120, at);
  const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
  const int top = std::max(margin, (static_cast<int>(client.bottom) - text_height) / 2 - scaled(40, at));
  MoveWindow(failure_text_, margin, top, width, text_height, TRUE);
  if (try_again_button_ != nullptr) {
    const int button_width = scaled(120, at);
    MoveWindow(try_again_button_, (static_cast<int>(client.right) - button_width) / 2,
               top + text_height + scaled(12, at), button_width, scaled(30, at), TRUE);
  }
}

LRESULT MainWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == try_again_command && HIWORD(wparam) == BN_CLICKED && try_again_) {
        // Called after the children are gone: the handler may show a failure again.
        const auto again = try_again_;
        // This also empties try_again_, so the click runs the local copy.
        clear_failure();
        again();
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    // Default handling would destroy the window. The hide comes back as WM_SHOWWINDOW, which
    // reports it through events_.hidden.
    case WM_CLOSE:
      // Closing only hides: the page, its state and its hotkeys stay.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(window);
      // The configured minimum is for the client area, while Windows limits the outer size, so the
      // frame is added at the window's current DPI.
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
      place_failure();
      RECT client{};
      GetClientRect(window, &client);
      if (events_.resized) events_.resized(client);
      // A minimised window still counts as visible to IsWindowVisible, so the size type is checked
      // too.
      if (events_.visibility) events_.visibility(wparam != SIZE_MINIMIZED && IsWindowVisible(window) != FALSE);
      return 0;
    }
    // This message arrives before the visibility changes, so wparam tells the coming state where
    // IsWindowVisible would still give the old one.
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
    // Agrees to the end of the session without starting any exit work, because another program can
    // still refuse it. WM_ENDSESSION then brings the outcome, and wparam is FALSE if the session
    // goes on.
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

#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <type_traits>

// The window of a C++ object on Windows: its RAII handle, and the one way a window class
// reaches its object.
namespace tarnly {

struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// A window procedure that hands every message to `Owner::handle`, the owner being the
// object passed as the creation parameter. Exceptions never cross into Win32: an
// exception here is an internal fault and ends the process.
template <class Owner>
LRESULT CALLBACK forward_messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return owner->handle(window, message, wparam, lparam);
}

// Registers a window class once per process (a second registration of the same name
// with the same procedure is fine).
bool ensure_window_class(const WNDCLASSEXW& description);

}  // namespace tarnly
#endif

/*
 * Registers a window class, counting a name that is already registered as success.
 */
#ifdef _WIN32
#include "common/win32_window.hpp"

namespace tarnly {

bool ensure_window_class(const WNDCLASSEXW& description) {
  return RegisterClassExW(&description) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace tarnly
#endif

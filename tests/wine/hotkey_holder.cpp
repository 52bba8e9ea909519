// Another program that holds a global hotkey: Ctrl+Alt+K, registered for the thread.
// It shows a window titled "hotkey holder" once the hotkey is held, and pumps
// messages until it is killed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'K') == FALSE) return 2;
  WNDCLASSW description{};
  description.lpfnWndProc = DefWindowProcW;
  description.hInstance = instance;
  description.lpszClassName = L"TarnlyHotkeyHolder";
  RegisterClassW(&description);
  HWND window = CreateWindowW(L"TarnlyHotkeyHolder", L"hotkey holder", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                              nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOW);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

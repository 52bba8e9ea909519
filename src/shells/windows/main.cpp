#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string_view>

#include "recovery/recovery.hpp"
#include "shell_config.hpp"
#include "shells/windows/app.hpp"

namespace {

bool restore_requested() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool requested = arguments != nullptr && count == 2 && std::wstring_view(arguments[1]) == L"--restore";
  LocalFree(arguments);
  return requested;
}

// A GUI program has no console of its own: its lines go to the handle it was given, or
// else to the console of the program that started it.
void reach_parent_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return;
  (void)std::freopen("CONOUT$", "w", stdout);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Decided before anything of the shell starts: no window, no single-instance claim.
  if (restore_requested()) {
    reach_parent_console();
    return tarnly::recovery::restore_command();
  }
  // WebView2 wants a single-threaded apartment on the window thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    tarnly::winshell::App app({.identifier = tarnly::winshell::widen(tarnly::config::identity.identifier)});
    status = app.run();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

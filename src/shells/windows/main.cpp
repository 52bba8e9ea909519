#include <objbase.h>

#include "shell_config.hpp"
#include "shells/windows/app.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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

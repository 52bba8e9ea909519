// tarnly.exe with update settings of a test's own: the same App (single instance, web
// view beside the stand-in loader, tray, bridge, exit), with the updater pointed at a
// loopback release server, the test's certificate authority and a key pair made for the
// run, where tarnly.exe has its settings compiled in. Test-only, never packaged.
// Environment: TARNLY_TEST_UPDATE_ENDPOINT (the URL template), TARNLY_TEST_UPDATE_PUBLIC_KEY
// (base64 of a minisign public-key file), TARNLY_TEST_UPDATE_CA (a Windows path).
#include <objbase.h>

#include <cstdlib>

#include "shell_config.hpp"
#include "shells/windows/app.hpp"
#include "updater/updater.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const char* endpoint = std::getenv("TARNLY_TEST_UPDATE_ENDPOINT");
  const char* key = std::getenv("TARNLY_TEST_UPDATE_PUBLIC_KEY");
  const char* authority = std::getenv("TARNLY_TEST_UPDATE_CA");
  if (endpoint == nullptr || key == nullptr || authority == nullptr) return 2;
  auto settings = tarnly::updater::built_in_settings();
  settings.endpoints = {endpoint};
  settings.public_key = key;
  settings.ca_file = authority;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    tarnly::winshell::App app({.identifier = tarnly::winshell::widen(tarnly::config::identity.identifier),
                               .updater_settings = std::move(settings)});
    status = app.run();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

// A stand-in for Microsoft's WebView2 Evergreen Bootstrapper (MicrosoftEdgeWebview2Setup.exe)
// for the installer tests: it "installs" the runtime by writing the per-user client key
// the runtime's own setup writes, and appends "webview2-setup <command line>" to the file
// named by TARNLY_STANDIN_APP_LOG.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const wchar_t version[] = L"131.0.2903.40";
  RegSetKeyValueW(HKEY_CURRENT_USER,
                  L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"pv", REG_SZ,
                  version, sizeof version);
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TARNLY_STANDIN_APP_LOG", log, MAX_PATH) == 0) return 0;
  const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const std::wstring line = std::wstring(L"webview2-setup ") + GetCommandLineW() + L"\n";
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

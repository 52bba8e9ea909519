// The Win32 side of the page tests, as one line of JSON on stdout:
//   probe window TITLE   the state of the top-level window titled TITLE (visible, on top,
//                        layered alpha, program path)
//   probe quit           asks the running app to quit, as the installer does
//   probe dialog         the text of the message box titled "Tarnly", if one is shown
//   probe dismiss        presses that box's OK button
//   probe main ACTION    the app's main window: state, close (to the tray, as its close
//                        button does), minimize, restore, move (by 40 pixels)
//   probe tray-click     a left click on the app's tray icon, as the shell reports one
//   probe failure [click] what the main window shows in place of its page (its text and
//                        whether it has a "Try again" button); with click, presses it
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\r') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

HWND find_titled(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    HWND found;
  } search{&title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        if (*s.title == text) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string program_of(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  const BOOL got = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  return got != FALSE ? narrow(std::wstring(path, size)) : std::string();
}

int window_state(const std::wstring& title) {
  const HWND window = find_titled(title);
  if (window == nullptr) {
    std::printf("{\"found\": false}\n");
    return 0;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  BYTE alpha = 255;
  DWORD flags = 0;
  COLORREF key = 0;
  const bool layered =
      (style & WS_EX_LAYERED) != 0 && GetLayeredWindowAttributes(window, &key, &alpha, &flags) != FALSE;
  std::printf("{\"found\": true, \"visible\": %s, \"topmost\": %s, \"layered\": %s, \"alpha\": %d, \"path\": %s}\n",
              IsWindowVisible(window) != FALSE ? "true" : "false", (style & WS_EX_TOPMOST) != 0 ? "true" : "false",
              layered ? "true" : "false", layered && (flags & LWA_ALPHA) != 0 ? alpha : 255,
              json_text(program_of(window)).c_str());
  return 0;
}

// The main window's state { found, visible, iconic, width, height } (its client area),
// read right after asking for `action` (the window takes it a moment later).
int main_window(const std::wstring& action) {
  const HWND window = FindWindowW(L"TarnlyMainWindow", nullptr);
  if (window == nullptr) {
    std::printf("{\"found\": false}\n");
    return 0;
  }
  if (action == L"close") PostMessageW(window, WM_CLOSE, 0, 0);
  if (action == L"minimize") ShowWindowAsync(window, SW_MINIMIZE);
  if (action == L"restore") ShowWindowAsync(window, SW_RESTORE);
  if (action == L"move") {
    RECT frame{};
    GetWindowRect(window, &frame);
    SetWindowPos(window, nullptr, frame.left + 40, frame.top + 40, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  RECT client{};
  GetClientRect(window, &client);
  std::printf("{\"found\": true, \"visible\": %s, \"iconic\": %s, \"width\": %ld, \"height\": %ld}\n",
              IsWindowVisible(window) != FALSE ? "true" : "false", IsIconic(window) != FALSE ? "true" : "false",
              client.right - client.left, client.bottom - client.top);
  return 0;
}

// The tray window hears its icon's clicks as WM_APP + 1 with the mouse message in the low
// word of lparam (NOTIFYICON_VERSION_4), which is how the shell passes a click on.
int tray_click() {
  const HWND tray = FindWindowW(L"TarnlyTrayWindow", nullptr);
  if (tray != nullptr) {
    PostMessageW(tray, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONDOWN, 1));
    PostMessageW(tray, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  }
  std::printf("{\"found\": %s}\n", tray != nullptr ? "true" : "false");
  return 0;
}

int quit_app() {
  const HWND instance = FindWindowExW(HWND_MESSAGE, nullptr, L"TarnlyInstanceWindow", L"com.plover.tarnly");
  if (instance != nullptr) PostMessageW(instance, RegisterWindowMessageW(L"com.plover.tarnly.quit"), 0, 0);
  std::printf("{\"found\": %s}\n", instance != nullptr ? "true" : "false");
  return 0;
}

std::wstring box_text(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t line[2048] = {};
        GetWindowTextW(child, line, 2048);
        *reinterpret_cast<std::wstring*>(data) += std::wstring(line) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

int dialog(bool dismiss) {
  const HWND box = FindWindowW(L"#32770", L"Tarnly");
  if (box != nullptr && dismiss) PostMessageW(box, WM_COMMAND, IDOK, 0);
  const std::string text = narrow(box != nullptr ? box_text(box) : std::wstring());
  std::printf("{\"found\": %s, \"text\": %s}\n", box != nullptr ? "true" : "false", json_text(text).c_str());
  return 0;
}

int failure(bool click) {
  struct Found {
    std::wstring text;
    HWND button = nullptr;
  } found;
  const HWND window = FindWindowW(L"TarnlyMainWindow", nullptr);
  if (window != nullptr) {
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
          auto& f = *reinterpret_cast<Found*>(data);
          wchar_t kind[64] = {};
          GetClassNameW(child, kind, 64);
          wchar_t text[2048] = {};
          GetWindowTextW(child, text, 2048);
          if (_wcsicmp(kind, L"Static") == 0) f.text = text;
          if (_wcsicmp(kind, L"Button") == 0 && std::wstring(text) == L"Try again") f.button = child;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
  }
  if (click && found.button != nullptr) PostMessageW(found.button, BM_CLICK, 0, 0);
  std::printf("{\"found\": %s, \"text\": %s, \"try_again\": %s}\n", found.text.empty() ? "false" : "true",
              json_text(narrow(found.text)).c_str(), found.button != nullptr ? "true" : "false");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"window" && argc > 2) return window_state(argv[2]);
  if (what == L"quit") return quit_app();
  if (what == L"dialog" || what == L"dismiss") return dialog(what == L"dismiss");
  if (what == L"main" && argc > 2) return main_window(argv[2]);
  if (what == L"tray-click") return tray_click();
  if (what == L"failure") return failure(argc > 2 && std::wstring(argv[2]) == L"click");
  std::fprintf(stderr,
               "usage: probe window TITLE | probe quit | probe dialog | probe dismiss | probe main ACTION | "
               "probe tray-click | probe failure [click]\n");
  return 2;
}

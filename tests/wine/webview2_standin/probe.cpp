// The Win32 side of the page tests, as one line of JSON on stdout:
//   probe window TITLE   the state of the top-level window titled TITLE (visible, on top,
//                        layered alpha, program path)
//   probe quit           asks the running app to quit, as the installer does
//   probe dialog         the text of the message box titled "Tarnly", if one is shown
//   probe dismiss        presses that box's OK button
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"window" && argc > 2) return window_state(argv[2]);
  if (what == L"quit") return quit_app();
  if (what == L"dialog" || what == L"dismiss") return dialog(what == L"dismiss");
  std::fprintf(stderr, "usage: probe window TITLE | probe quit | probe dialog | probe dismiss\n");
  return 2;
}

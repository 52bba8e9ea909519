// A small Win32 program whose windows the wine tests act on. Each argument names one
// window to create:
//   title:TEXT        a plain window titled TEXT
//   topmost:TEXT      an always-on-top window
//   minimized:TEXT    a window shown minimised
//   colorkey:TEXT     a layered window drawn with a magenta colour key
//   perpixel:TEXT     a layered window drawn with per-pixel alpha (UpdateLayeredWindow)
//   long:TEXT         TEXT padded to 510 units, then a surrogate pair, then more text
//   untitled          a window with an empty title
//   maximized:TEXT    a window shown maximised
//   tool:TEXT         a tool window (WS_EX_TOOLWINDOW)
// It pumps messages until it is killed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr wchar_t class_name[] = L"TarnlyWineTarget";
constexpr COLORREF magenta = RGB(255, 0, 255);

struct Window {
  std::wstring title;
  DWORD extended_style = 0;
};

// The pair U+1F600 occupies units 511 and 512, so a 511-unit read splits it.
std::wstring long_title(std::wstring_view prefix) {
  std::wstring title(prefix);
  title.resize(510, L'x');
  return title + L"\xD83D\xDE00 tail";
}

// Per-pixel alpha content: a layered window updated this way has no attributes
// that GetLayeredWindowAttributes could report.
void draw_per_pixel(HWND window) {
  constexpr int size = 32;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  POINT source{0, 0};
  SIZE extent{size, size};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, screen, nullptr, &extent, memory, &source, 0, &blend, ULW_ALPHA);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

struct ArgumentsFree {
  void operator()(LPWSTR* arguments) const { LocalFree(arguments); }
};

void create(const std::wstring& spec, int index) {
  const auto colon = spec.find(L':');
  const std::wstring kind = spec.substr(0, colon);
  const std::wstring text = colon == std::wstring::npos ? L"" : spec.substr(colon + 1);
  DWORD extended_style = 0;
  std::wstring title = text;
  if (kind == L"topmost") extended_style = WS_EX_TOPMOST;
  if (kind == L"tool") extended_style = WS_EX_TOOLWINDOW;
  if (kind == L"colorkey" || kind == L"perpixel") extended_style = WS_EX_LAYERED;
  if (kind == L"long") title = long_title(text);
  if (kind == L"untitled") title.clear();

  HWND window = CreateWindowExW(extended_style, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, 40 + 30 * index,
                                40 + 30 * index, 240, 160, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "target: CreateWindowExW failed (%lu)\n", GetLastError());
    ExitProcess(2);
  }
  if (kind == L"colorkey") SetLayeredWindowAttributes(window, magenta, 0, LWA_COLORKEY);
  if (kind == L"perpixel") draw_per_pixel(window);
  ShowWindow(window, kind == L"minimized"   ? SW_SHOWMINNOACTIVE
                     : kind == L"maximized" ? SW_MAXIMIZE
                                            : SW_SHOWNOACTIVATE);
}

}  // namespace

int main() {
  int count = 0;
  const std::unique_ptr<LPWSTR, ArgumentsFree> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = CreateSolidBrush(magenta);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  for (int i = 1; i < count; ++i) create(arguments.get()[i], i);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

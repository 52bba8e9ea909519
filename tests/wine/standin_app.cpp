// A stand-in for the installed app, packaged by the installer tests as tarnly.exe. Like
// the app, it holds the single-instance lock and its message-only window, and quits when
// asked with the registered quit message. Like the app, it lets go of the lock and the
// window at the start of its exit work and goes on running for a while (2 s, or
// TARNLY_STANDIN_EXIT_WORK_MS) before it ends. With
// --restore it only notes that and ends. It appends one UTF-8 line per event to the file
// named by TARNLY_STANDIN_APP_LOG: "started <version> <command line>", then "quit <version>"
// when asked, and "gone <version>" as its last act; or "restore <version>".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#ifndef TARNLY_STANDIN_VERSION
#error "TARNLY_STANDIN_VERSION names the version this stand-in plays"
#endif

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

constexpr wchar_t instance_class[] = L"TarnlyInstanceWindow";
constexpr wchar_t identifier[] = L"com.plover.tarnly";
// Ends the stand-in if no test asks it to quit, so a failed test leaves nothing running.
constexpr UINT_PTR give_up_timer = 1;
constexpr UINT give_up_after_ms = 180000;
// The exit work after the lock and window are released (the app restores windows and
// closes its web view).
constexpr UINT exit_work_ms = 2000;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

void note(const std::string& line) {
  const DWORD length = GetEnvironmentVariableW(L"TARNLY_STANDIN_APP_LOG", nullptr, 0);
  if (length == 0) return;
  std::wstring path(length, L'\0');
  path.resize(GetEnvironmentVariableW(L"TARNLY_STANDIN_APP_LOG", path.data(), length));
  const HANDLE opened = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return;
  const UniqueHandle file(opened);
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

UINT quit_message() {
  static const UINT message = RegisterWindowMessageW((std::wstring(identifier) + L".quit").c_str());
  return message;
}

// The exit work's length: TARNLY_STANDIN_EXIT_WORK_MS, else exit_work_ms.
UINT exit_work_length() {
  wchar_t value[16] = {};
  if (GetEnvironmentVariableW(L"TARNLY_STANDIN_EXIT_WORK_MS", value, 16) == 0) return exit_work_ms;
  return static_cast<UINT>(_wtoi(value));
}

void CALLBACK exit_work_done(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  if (message == quit_message() && message != 0) {
    note(std::string("quit ") + TARNLY_STANDIN_VERSION);
    // The lock and the window go first, as in the app; the process lives on through its
    // exit work.
    if (auto* lock = reinterpret_cast<UniqueHandle*>(GetWindowLongPtrW(window, GWLP_USERDATA)); lock != nullptr) {
      lock->reset();
    }
    SetTimer(nullptr, 0, exit_work_length(), exit_work_done);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_TIMER && wparam == give_up_timer) {
    DestroyWindow(window);
    return 0;
  }
  // Gone without being asked (the give-up timer): the process ends with it.
  if (message == WM_DESTROY && GetWindowLongPtrW(window, GWLP_USERDATA) != 0) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (std::wstring_view(GetCommandLineW()).ends_with(L" --restore")) {
    note(std::string("restore ") + TARNLY_STANDIN_VERSION);
    return 0;
  }
  UniqueHandle lock(CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + identifier + L".instance").c_str()));
  if (!lock || GetLastError() == ERROR_ALREADY_EXISTS) return 3;

  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = window_procedure;
  description.hInstance = instance;
  description.lpszClassName = instance_class;
  if (RegisterClassExW(&description) == 0) return 1;
  const HWND window =
      CreateWindowExW(0, instance_class, identifier, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, &lock);
  if (window == nullptr) return 1;
  SetTimer(window, give_up_timer, give_up_after_ms, nullptr);
  note(std::string("started ") + TARNLY_STANDIN_VERSION + " " + utf8(GetCommandLineW()));

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  note(std::string("gone ") + TARNLY_STANDIN_VERSION);
  return 0;
}

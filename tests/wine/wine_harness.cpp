/*
 * Starts a target program for the tests, finds its windows and reads them with plain Win32 calls,
 * so that the engine's answers can be checked against them. A TargetProcess launches a renamed
 * copy of the program, polls until its windows are up, looks windows up by process id and ends the
 * process on destruction. Waiting is done by polling rather than by fixed delays. Most problems
 * are reported as test failures without stopping the test, so callers can still receive a null
 * window or an empty list.
 */
#include "wine_harness.hpp"

#include <tlhelp32.h>

#include <array>
#include <thread>

#include "engine/text.hpp"
#include "engine/window_id.hpp"

namespace tarnly::wine_testing {
namespace {

// expected_program_path() spells the same name in lower case; change both together.
constexpr wchar_t target_copy_name[] = L"Tarnly Ziel \u00C4\u00D6.EXE";

// Adds the outer quotes only: an argument must not contain quotes or end in a backslash.
std::wstring quote(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, so non-ASCII
// capitals stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string utf8(const std::wstring& text) { return text::utf16_to_utf8(std::u16string(text.begin(), text.end())); }

}  // namespace

// Wine's ntdll exports this function and the one in Windows does not.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is checked at least once even with a zero
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

std::wstring test_directory() {
  std::array<wchar_t, MAX_PATH * 4> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring text(path.data(), length);
  // The + 1 keeps the separator: "C:\t\a.exe" becomes "C:\t\".
  return text.substr(0, text.find_last_of(L"\\/") + 1);
}

std::wstring target_executable() {
  const std::wstring copy = test_directory() + target_copy_name;
  // Every test executable copies afresh, so the copy always matches the build.
  if (!CopyFileW((test_directory() + L"tarnly_wine_target.exe").c_str(), copy.c_str(), FALSE) &&
      GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Reached only when no earlier copy exists either; a copy that cannot be overwritten, for
    // instance because a target is running from it, is used as it is.
    ADD_FAILURE() << "cannot copy the target program (" << GetLastError() << ")";
  }
  return copy;
}

std::string expected_program_path() {
  // The folder is ASCII here; the file name carries the non-ASCII capitals.
  return ascii_lower(utf8(test_directory())) + "tarnly ziel \u00E4\u00F6.exe";
}

engine::WindowHandle handle_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
std::string id_of(HWND window) { return engine::format_window_id(handle_of(window)); }

// Longer titles are cut to 2047 characters. A failed read gives an empty string, just like an
// untitled window.
std::wstring raw_title(HWND window) {
  std::wstring title(2048, L'\0');
  const int length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
  title.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return title;
}

DWORD raw_extended_style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)); }

// The call fails for a window whose layered attributes were never set, which gives nullopt rather
// than zeros.
std::optional<RawLayered> raw_layered(HWND window) {
  RawLayered layered;
  if (!GetLayeredWindowAttributes(window, &layered.color_key, &layered.alpha, &layered.flags)) return std::nullopt;
  return layered;
}

std::vector<nlohmann::ordered_json> Host::listed(DWORD process_id) {
  const commands::Answer answer = call("list_windows");
  EXPECT_TRUE(answer.ok()) << answer.text();
  std::vector<nlohmann::ordered_json> records;
  for (const auto& record : answer.value()) {
    if (record["process_id"] == process_id) records.push_back(record);
  }
  return records;
}

std::string failure_text(engine::EngineError error) { return std::string(engine::error_text(error)); }

TargetProcess::TargetProcess(const std::vector<std::wstring>& windows, bool wait_visible) {
  const std::wstring executable = target_executable();
  // CreateProcessW may write to the command line, so it needs a mutable string. The program's own
  // path goes first, as its argument zero.
  std::wstring command_line = quote(executable);
  for (const std::wstring& window : windows) command_line += L" " + quote(window);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    ADD_FAILURE() << "cannot start the target program (" << GetLastError() << ")";
    return;
  }
  // Only the process handle is kept; while it is open, Windows does not reuse the process id that
  // windows() searches by.
  CloseHandle(started.hThread);
  process_.reset(started.hProcess);
  id_ = started.dwProcessId;
  // WaitForInputIdle is unreliable under Wine: watch for the windows instead.
  const bool ready = poll_until([&] {
    // The parameter `windows` hides the method of that name, hence `this->` below. Extra helper
    // windows can raise the count, so the test is for at least the number asked for.
    std::size_t visible = 0;
    for (HWND window : this->windows())
      if (wait_visible ? IsWindowVisible(window) != FALSE : GetWindowTextLengthW(window) > 0) ++visible;
    return visible >= windows.size();
  });
  if (!ready) ADD_FAILURE() << "the target program's windows did not appear";
}

TargetProcess::~TargetProcess() { kill(); }

// The callback is a plain function pointer and cannot capture, so the search state travels through
// the LPARAM. Returning TRUE continues the enumeration.
std::vector<HWND> TargetProcess::windows() const {
  struct Search {
    DWORD process_id;
    std::vector<HWND> found;
  } search{id_, {}};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.process_id) s.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND TargetProcess::window(const std::wstring& prefix) const {
  // Wine's own helper windows (the IME window has a title too) can satisfy the
  // constructor's wait before the target has made the window asked for, so wait here.
  HWND found = nullptr;
  poll_until([&] {
    for (HWND window : windows()) {
      const std::wstring title = raw_title(window);
      // Every title starts with an empty prefix, so that case asks for an empty title instead. If
      // several windows match, the last one enumerated wins.
      if (prefix.empty() ? title.empty() : title.starts_with(prefix)) found = window;
    }
    return found != nullptr;
  });
  if (found != nullptr) return found;
  ADD_FAILURE() << "the target has no window titled " << utf8(prefix);
  return nullptr;
}

HWND TargetProcess::only_window() const {
  std::vector<HWND> shown;
  for (HWND window : windows()) {
    if (IsWindowVisible(window)) shown.push_back(window);
  }
  EXPECT_EQ(shown.size(), 1u) << "the target should show exactly one window";
  return shown.empty() ? nullptr : shown.front();
}

// May be called more than once: the reset at the end makes the destructor's call do nothing after
// an explicit kill.
void TargetProcess::kill() {
  if (!process_) return;
  // Taken while the process lives, because its windows can no longer be looked up by owner once
  // they are going away.
  const std::vector<HWND> left = windows();
  TerminateProcess(process_.get(), 1);
  // TerminateProcess only starts the ending and returns at once.
  WaitForSingleObject(process_.get(), 60'000);
  // The windows are destroyed a little after the process ends.
  if (!poll_until([&] {
        for (HWND window : left) {
          if (IsWindow(window)) return false;
        }
        return true;
      })) {
    ADD_FAILURE() << "the target's windows outlived its process";
  }
  process_.reset();
}

std::vector<DWORD> guardians(DWORD parent) {
  std::vector<DWORD> found;
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more != FALSE;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"tarnly-guardian.exe") == 0 && (parent == 0 || entry.th32ParentProcessID == parent))
      found.push_back(entry.th32ProcessID);
  }
  return found;
}

}  // namespace tarnly::wine_testing

#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_surface.hpp"
#include "engine/backends/windows/win32_backend.hpp"
#include "engine/errors.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_changes.hpp"

namespace tarnly::wine_testing {

// True when the tests run under Wine rather than on Windows.
bool running_under_wine();

// Keeps the documented expectation in the test and skips it under Wine only.
#define TARNLY_KNOWN_WINE_DIVERGENCE(what) \
  if (::tarnly::wine_testing::running_under_wine()) GTEST_SKIP() << "known Wine divergence: " << (what)

// Waits, in short sleeps, until `done` holds or a generous limit passes; the limit
// only bounds a hung run, it is not a timing expectation.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// The folder of this test executable, with a trailing backslash.
std::wstring test_directory();
// The target program next to the tests, copied once under a mixed-case, non-ASCII
// file name so that path lower-casing shows.
std::wstring target_executable();
// What program_path must say for target_executable().
std::string expected_program_path();

engine::WindowHandle handle_of(HWND window);
std::string id_of(HWND window);

// Raw Win32 readings, independent of the backend under test.
std::wstring raw_title(HWND window);
DWORD raw_extended_style(HWND window);
struct RawLayered {
  COLORREF color_key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  friend bool operator==(const RawLayered&, const RawLayered&) = default;
};
std::optional<RawLayered> raw_layered(HWND window);

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The engine over the Win32 backend, driven through the page's command surface.
class Host {
 public:
  commands::Answer call(std::string_view command, const nlohmann::json& args = nullptr) {
    return surface.dispatch(command, args);
  }
  // The listed records of one process, in list order.
  std::vector<nlohmann::ordered_json> listed(DWORD process_id);

  engine::windows::Win32Backend backend;
  engine::WindowChanges state;
  commands::CommandSurface surface{backend, state, nullptr};
};

// The answer expected for an engine failure.
std::string failure_text(engine::EngineError error);

// The app's guardians (tarnly-guardian.exe) running now that `parent` started (any, for 0).
std::vector<DWORD> guardians(DWORD parent = 0);

// One running target program; killed when it goes out of scope.
class TargetProcess {
 public:
  // `windows` are the target's window arguments (see target_program.cpp);
  // returns once every window it creates exists and is visible, or only exists (with
  // a title) when `wait_visible` is false.
  explicit TargetProcess(const std::vector<std::wstring>& windows, bool wait_visible = true);
  TargetProcess(const TargetProcess&) = delete;
  TargetProcess& operator=(const TargetProcess&) = delete;
  ~TargetProcess();

  [[nodiscard]] DWORD id() const { return id_; }
  // The target's top-level windows, visible or not.
  [[nodiscard]] std::vector<HWND> windows() const;
  // The target's window whose title starts with `prefix` (the empty prefix finds an
  // untitled window only); fails the test when there is none.
  [[nodiscard]] HWND window(const std::wstring& prefix) const;
  // The one visible window of a target started with one window argument (Wine adds
  // hidden helper windows of its own to a process).
  [[nodiscard]] HWND only_window() const;
  // Ends the process and waits until its windows are gone.
  void kill();

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
};

}  // namespace tarnly::wine_testing

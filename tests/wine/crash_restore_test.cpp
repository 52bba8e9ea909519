// The guardian on Windows: the app is ended with TerminateProcess, and the guardian
// puts back a translucent, a pinned and a hidden window of another program.
#include <gtest/gtest.h>

#include <string>

#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

// Three style and visibility checks serve one test whose steps must keep their order: open three
// windows in a target process, start a second program on their ids, wait until all three have
// changed, kill it, then wait for each change to be undone. The states are read from the windows
// themselves, so nothing depends on output from the killed program.
bool visible(HWND window) { return IsWindowVisible(window) != FALSE; }
bool layered(HWND window) { return (raw_extended_style(window) & WS_EX_LAYERED) != 0; }
bool topmost(HWND window) { return (raw_extended_style(window) & WS_EX_TOPMOST) != 0; }

TEST(CrashRestore, TheGuardianRestoresAfterTerminateProcess) {
  TargetProcess target({L"title:Crash faded", L"title:Crash pinned", L"title:Crash hidden"});
  const HWND faded = target.window(L"Crash faded");
  const HWND pinned = target.window(L"Crash pinned");
  const HWND hidden = target.window(L"Crash hidden");
  ASSERT_FALSE(layered(faded));
  ASSERT_FALSE(topmost(pinned));

  // The app starts the guardian from its own folder.
  const std::wstring app = test_directory() + L"tarnly_wine_crash_app.exe";
  // The last argument, FALSE, lets the copy replace one left by an earlier run.
  ASSERT_TRUE(CopyFileW((test_directory() + L"..\\..\\src\\tarnly-guardian.exe").c_str(),
                        (test_directory() + L"tarnly-guardian.exe").c_str(), FALSE));
  std::wstring command = L"\"" + app + L"\"";
  // The order matters: the app fades its first argument, pins the second and hides the third.
  for (HWND window : {faded, pinned, hidden}) {
    const std::string id = id_of(window);
    command += L" " + std::wstring(id.begin(), id.end());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &started));
  CloseHandle(started.hThread);
  const UniqueHandle process(started.hProcess);
  // Killing the app before all three changes are in place would let the checks below pass for a
  // window it had not touched.
  ASSERT_TRUE(poll_until([&] { return layered(faded) && topmost(pinned) && !visible(hidden); }))
      << "the stand-in app did not change the windows";

  ASSERT_TRUE(TerminateProcess(process.get(), 9));
  // TerminateProcess returns before the process has necessarily ended.
  WaitForSingleObject(process.get(), INFINITE);
  EXPECT_TRUE(poll_until([&] { return visible(hidden); })) << "the hidden window is still hidden";
  EXPECT_TRUE(poll_until([&] { return !layered(faded); })) << "the translucent window is still layered";
  EXPECT_TRUE(poll_until([&] { return !topmost(pinned); })) << "the pinned window is still on top";
}

}  // namespace
}  // namespace tarnly::wine_testing

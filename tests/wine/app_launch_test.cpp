// The real tarnly.exe under Wine, which has no WebView2 runtime: the message box that
// says so, the exit code after it is closed, and a second launch while it runs.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/win32_window.hpp"
#include "shell_config.hpp"
#include "shells/windows/win_handles.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

// Starts the real tarnly.exe, finds its windows from outside by process id, class and title, and
// closes its message box by posting the OK command. The open box keeps an instance running, which
// is how the tests get a first instance for a second launch to meet. The rest is read from the log
// file and the exit code: a missing runtime ends with a nonzero code, a launch handed to another
// instance with zero. Launched keeps the process handle open, so the code can be read after the
// end.
struct Launched {
  UniqueHandle process;
  DWORD id = 0;
};

// The folder must end in a backslash, as the program's name is put straight after it. A failed
// start gives an empty handle, which callers check before going on.
Launched launch_app(const std::wstring& folder = test_directory()) {
  const std::wstring program = folder + L"tarnly.exe";
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                     &startup, &info) == FALSE) {
    ADD_FAILURE() << "tarnly.exe does not start (" << GetLastError() << ")";
    return {};
  }
  CloseHandle(info.hThread);
  return {UniqueHandle(info.hProcess), info.dwProcessId};
}

// Collects top-level windows, hidden ones included. Message-only windows are not enumerated, so
// they never appear here.
std::vector<HWND> windows_of(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.process) s.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// Class and title must both match exactly. Null means no such window at this moment, so callers
// either poll or use it to show that a window is absent.
HWND find_window(DWORD process, const std::wstring& class_name, const std::wstring& title) {
  for (HWND window : windows_of(process)) {
    if (class_of(window) == class_name && raw_title(window) == title) return window;
  }
  return nullptr;
}

// Every text of the box's children, joined.
std::wstring box_text(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        *reinterpret_cast<std::wstring*>(data) += raw_title(child) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// The app's log file, whole ("" when there is none).
std::string log_text() {
  wchar_t local[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) == 0) return {};
  // Binary mode keeps line ends as they were written, so a test can match a line together with its
  // "\n".
  std::ifstream in(std::filesystem::path(local) / "com.plover.tarnly" / "logs" / "tarnly.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

DWORD exit_code_after_end(const Launched& app) {
  EXPECT_EQ(WaitForSingleObject(app.process.get(), 60000), WAIT_OBJECT_0) << "the process did not end";
  // If the wait ran out, the code is STILL_ACTIVE, which is not zero and would satisfy a check for
  // failure; the EXPECT above is what reports that case.
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(app.process.get(), &code);
  return code;
}

class AppLaunch : public ::testing::Test {
 protected:
  HWND wait_for_box(const Launched& app) {
    HWND box = nullptr;
    // #32770 is the system's own class for dialogs, message boxes included, so the title is needed
    // to tell this one apart. Null comes back after the time limit, with the failure already
    // recorded.
    EXPECT_TRUE(poll_until([&] { return (box = find_window(app.id, L"#32770", L"Tarnly")) != nullptr; }))
        << "no message box titled Tarnly";
    return box;
  }
};

TEST_F(AppLaunch, MissingRuntimeIsSaidAndEndsWithAFailureCode) {
  const Launched app = launch_app();
  ASSERT_TRUE(app.process);
  const HWND box = wait_for_box(app);
  ASSERT_NE(box, nullptr);
  const std::wstring text = box_text(box);
  EXPECT_NE(text.find(L"Microsoft Edge WebView2 Runtime is not installed"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"error 0x"), std::wstring::npos) << "the error code is shown";
  EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
  // The main window stands behind it, as configured.
  EXPECT_NE(find_window(app.id, L"TarnlyMainWindow", L"Mellowdesk"), nullptr);

  // The same message the OK button would send; until it arrives the box holds the process open.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_NE(exit_code_after_end(app), 0u);
  EXPECT_TRUE(windows_of(app.id).empty()) << "nothing of the process is left";
  // The log has the start's versions, the failed step with its code, and what was said.
  const std::string log = log_text();
  // The version comes from the configuration, so a new version needs no change here.
  const std::string start =
      "Z Tarnly " + std::string(config::identity.version) + " started; WebView2 Runtime not found\n";
  EXPECT_NE(log.find(start), std::string::npos) << log;
  EXPECT_NE(log.find("web view: creating the WebView2 environment: 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("the web view failed: The Microsoft Edge WebView2 Runtime is not installed"), std::string::npos)
      << log;
}

TEST_F(AppLaunch, SecondLaunchEndsWithZeroAndBringsTheFirstForward) {
  const Launched first = launch_app();
  ASSERT_TRUE(first.process);
  // The box is left open on purpose until the end of the test: it keeps the first instance running
  // through both rounds.
  const HWND box = wait_for_box(first);
  ASSERT_NE(box, nullptr);
  const HWND main = find_window(first.id, L"TarnlyMainWindow", L"Mellowdesk");
  ASSERT_NE(main, nullptr);

  struct Case {
    const char* name;
    int show;
  };
  // Each round starts from the window the round before brought back, and must end with it visible
  // and not minimized.
  for (const Case& c : {Case{"minimized", SW_MINIMIZE}, Case{"hidden", SW_HIDE}}) {
    SCOPED_TRACE(c.name);
    ShowWindow(main, c.show);
    // Waits until the window is really out of sight; otherwise the check after the second launch
    // could pass on the old state.
    ASSERT_TRUE(
        poll_until([&] { return c.show == SW_HIDE ? IsWindowVisible(main) == FALSE : IsIconic(main) != FALSE; }));
    const Launched second = launch_app();
    ASSERT_TRUE(second.process);
    EXPECT_EQ(exit_code_after_end(second), 0u);
    EXPECT_TRUE(poll_until([&] { return IsWindowVisible(main) != FALSE && IsIconic(main) == FALSE; }))
        << "the first window is visible and restored";
    // Compares the owning process, not the window, since the message box may be the window in
    // front instead of the main one.
    EXPECT_TRUE(poll_until([&] {
      DWORD owner = 0;
      GetWindowThreadProcessId(GetForegroundWindow(), &owner);
      return owner == first.id;
    })) << "the first instance is in front";
    EXPECT_EQ(find_window(second.id, L"TarnlyMainWindow", L"Mellowdesk"), nullptr);
  }

  // Now the first instance may end, and with its web view missing it still ends with a failure
  // code.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_NE(exit_code_after_end(first), 0u);
}

// The portable app (the zip's folder, with its marker): its data beside it, none in the
// user's profile.
TEST_F(AppLaunch, PortableAppKeepsItsDataBesideItself) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(test_directory()) / L"portable app";
  std::error_code ignored;
  // Clears what a broken-off run left behind, because copy_file without options fails on a file
  // that already exists.
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  for (const wchar_t* file : {L"tarnly.exe", L"WebView2Loader.dll", L"libsodium.dll", L"tarnly-guardian.exe"})
    fs::copy_file(fs::path(test_directory()) / file, folder / file);
  // The marker must be in place before the launch, as it is what sets this copy apart from an
  // installed one.
  std::ofstream(folder / L"tarnly-portable.txt") << "portable\n";
  // The whole log is kept and compared at the end, so even one line added to the user's profile
  // shows.
  const std::string log_before = log_text();

  const Launched app = launch_app(folder.wstring() + L"\\");
  ASSERT_TRUE(app.process);
  const HWND box = wait_for_box(app);
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_NE(exit_code_after_end(app), 0u);

  // Inside the portable folder, data\local takes the place of LOCALAPPDATA; the path below it is
  // the same as in log_text().
  std::ifstream in(folder / L"data" / L"local" / L"com.plover.tarnly" / L"logs" / L"tarnly.log", std::ios::binary);
  std::ostringstream portable_log;
  portable_log << in.rdbuf();
  EXPECT_NE(portable_log.str().find(" started; WebView2 Runtime not found"), std::string::npos) << portable_log.str();
  EXPECT_TRUE(fs::is_directory(folder / L"data" / L"roaming"));
  EXPECT_EQ(log_text(), log_before) << "the portable app wrote to the user's profile";
  // Windows does not delete a file that is open without delete sharing, so the log is closed
  // before the folder is removed.
  in.close();
  fs::remove_all(folder, ignored);
}

// An instance with other rights (run as administrator) holds the lock with an access list
// this launch is not on; the launch hands over to it all the same, without a word.
TEST_F(AppLaunch, LaunchBesideAnInstanceWithOtherRightsHandsOverToIt) {
  // An empty access list: nobody but its owner may open the lock, as an elevated
  // instance's lock is closed to a launch that is not elevated.
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ACL empty{};
  // The size covers just the header, so the list has no room for entries.
  ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  // A list that is present but empty refuses everyone; a null list would let everyone in.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // Held to the end of the test, since the name lasts only as long as a handle to it is open.
  const UniqueHandle lock(CreateMutexW(&attributes, FALSE, L"Local\\com.plover.tarnly.instance"));
  ASSERT_TRUE(lock);
  {
    // Tries the lock as a launch would. Having created it does not help: CreateMutexW asks for
    // full access to an existing mutex, and the empty list grants that to nobody.
    const UniqueHandle denied(CreateMutexW(nullptr, FALSE, L"Local\\com.plover.tarnly.instance"));
    ASSERT_FALSE(denied) << "the lock's access list does not keep others out here";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The running instance's window, which hears the launch.
  static UINT shows = 0;
  // The window procedure is a plain function pointer and cannot capture, so the count is a static.
  shows = 0;
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    // Registering the same text gives the same message number in each process of the session, so
    // the launched program and this window agree on it.
    if (message == RegisterWindowMessageW(L"com.plover.tarnly.show")) {
      ++shows;
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  };
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = L"TarnlyInstanceWindow";
  ASSERT_NE(RegisterClassExW(&description), 0);
  // A message-only window gets no broadcasts, so the launch has to find it by class or title. It
  // belongs to this thread, which must therefore dispatch messages while it waits.
  const UniqueWindow running(CreateWindowExW(0, L"TarnlyInstanceWindow", L"com.plover.tarnly", 0, 0, 0, 0, 0,
                                             HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(running);

  const Launched second = launch_app();
  ASSERT_TRUE(second.process);
  DWORD waited = WAIT_TIMEOUT;
  // At most 600 rounds of 100 ms, about 60 seconds. A plain wait on the process would leave
  // messages to the window above unhandled.
  for (int i = 0; i < 600 && waited != WAIT_OBJECT_0; ++i) {
    // Gives WAIT_OBJECT_0 once the process has ended, one more than that when messages are
    // waiting, and WAIT_TIMEOUT after a quiet 100 ms.
    waited = MsgWaitForMultipleObjects(1, std::array{second.process.get()}.data(), FALSE, 100, QS_ALLINPUT);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) DispatchMessageW(&message);
    // Looked for in each round, because a box would keep the launch from ending; this way the test
    // fails at once and quotes its text.
    const HWND box = find_window(second.id, L"#32770", L"Tarnly");
    ASSERT_EQ(box, nullptr) << "said: " << winshell::narrow(box_text(box));
  }
  EXPECT_EQ(exit_code_after_end(second), 0u);
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) DispatchMessageW(&message);
  // Exactly one request: none would mean the launch gave up silently, two that it asked twice. The
  // queue is emptied just before, so a message posted right before the process ended is counted.
  EXPECT_EQ(shows, 1u) << "the running instance was asked to show its window";
  EXPECT_EQ(find_window(second.id, L"TarnlyMainWindow", L"Mellowdesk"), nullptr);
}

}  // namespace
}  // namespace tarnly::wine_testing

// The Windows app's crash-safe undo on real Wine windows: the app (tarnly_wine_app_host,
// the App of tarnly.exe standing in for its page) makes one window translucent and
// click-through, pins a second, hides a third and makes a fourth click-through; then TerminateProcess of the app, of
// the app and its guardian, a clean quit, and `tarnly.exe --restore`.
#include "wine_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnly::wine_testing {
namespace {

// Runs the app host and tarnly.exe as child processes against four windows of a separate target
// process, and judges the undo by the styles the windows really have. Program starts a child with
// its output in a file; start_app hands one back once the host has printed its replies and the
// windows look changed. A test then ends the app, its guardian or both, or runs the restore
// command, and looks at the windows again. changed() and restored() are not opposites: windows
// undone only in part satisfy neither.
bool visible(HWND window) { return IsWindowVisible(window) != FALSE; }
bool layered(HWND window) { return (raw_extended_style(window) & WS_EX_LAYERED) != 0; }
bool topmost(HWND window) { return (raw_extended_style(window) & WS_EX_TOPMOST) != 0; }
bool transparent(HWND window) { return (raw_extended_style(window) & WS_EX_TRANSPARENT) != 0; }

// Widens byte by byte without decoding, so it is right only for ASCII text.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A program of the test folder with its standard output in a file; ended, if still
// running, when it goes out of scope.
class Program {
 public:
  // A constructor has no result to return, so a failed start is recorded as a test failure and
  // leaves process_ empty and id_ 0.
  Program(const std::wstring& program, const std::wstring& arguments, const std::wstring& output) : output_(output) {
    // TRUE makes the file handle inheritable; the child gets it only because CreateProcessW below
    // is told to pass handles on as well.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Sharing lets lines() read the file while the child still writes to it. CREATE_ALWAYS empties
    // it, so a "ready" from an earlier run is not taken for this one's.
    const UniqueHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_NE(out.get(), INVALID_HANDLE_VALUE);
    const std::wstring path = test_directory() + program;
    // A mutable string, because CreateProcessW may write into the command line it is given.
    std::wstring command = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The flag replaces all three standard handles at once, so error and input are handed on too,
    // though only the output is redirected.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, test_directory().c_str(),
                       &startup, &info) == FALSE) {
      ADD_FAILURE() << "cannot start " << std::string(path.begin(), path.end()) << " (" << GetLastError() << ")";
      return;
    }
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    // A wait of zero only asks whether the process still runs. One that has ended, or never
    // started, is left alone.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      // TerminateProcess returns before the process is gone, so the end is waited for, up to 10
      // seconds.
      WaitForSingleObject(process_.get(), 10000);
    }
  }

  [[nodiscard]] DWORD id() const { return id_; }
  [[nodiscard]] HANDLE handle() const { return process_.get(); }
  // Reads the file from its start at each call, so it may be called while the program runs. A last
  // line not yet finished is returned as it stands, for example "rea".
  [[nodiscard]] std::vector<std::string> lines() const {
    std::ifstream in{std::filesystem::path(output_)};
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      found.push_back(line);
    }
    return found;
  }
  // Its output once it said "ready" (the app host) or ended.
  std::vector<std::string> wait_ready() {
    std::vector<std::string> found;
    // The end of the process also stops the wait, so a host that fails at its start shows at once
    // as missing lines instead of using up the time limit.
    EXPECT_TRUE(poll_until([&] {
      found = lines();
      return (!found.empty() && found.back() == "ready") || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
    })) << "no \"ready\"";
    return found;
  }
  DWORD exit_code() {
    EXPECT_EQ(WaitForSingleObject(process_.get(), 60000), WAIT_OBJECT_0) << "the program did not end";
    // A program still running after 60 seconds yields STILL_ACTIVE (259), which none of the tests
    // expects.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  std::wstring output_;
  UniqueHandle process_;
  DWORD id_ = 0;
};

// Works by id because the app starts the guardian, so the tests hold no handle to it. A failed
// ASSERT leaves only this function; the calling test goes on.
void kill_process(DWORD id) {
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
  ASSERT_NE(process.get(), nullptr) << "cannot open process " << id;
  ASSERT_TRUE(TerminateProcess(process.get(), 9));
  EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
}

// Whether no process holds the session's journal lock (the app and its guardian do).
bool journal_lock_free() {
  wchar_t local[MAX_PATH] = {};
  // Without the variable the lock counts as held, so the caller's wait fails rather than passing
  // unchecked.
  if (GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) == 0) return false;
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring lock =
      std::wstring(local) + L"\\com.plover.tarnly\\journal-session-" + std::to_wstring(session) + L".lock";
  // Share mode 0 asks for the file alone, which fails with a sharing violation while another
  // process has it open. In session 1 the name is journal-session-1.lock. A file that does not
  // exist counts as free.
  const HANDLE file =
      CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
  // Closed at once, or this check would itself hold the lock against the next program.
  CloseHandle(file);
  return true;
}

HWND tray_window_of(DWORD process) {
  struct Search {
    DWORD process;
    HWND found = nullptr;
  } search{process};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s.process && std::wstring(name) == L"TarnlyTrayWindow") s.found = window;
        // FALSE stops the enumeration at the first match. EnumWindows then returns FALSE too, so
        // its result says nothing and is not used.
        return s.found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Must stay equal to the id of the tray menu's quit item, since the tests post it as if that item
// had been chosen.
constexpr UINT tray_quit_item = 2;

class AppCrash : public ::testing::Test {
 protected:
  AppCrash()
      : target_({L"title:Crash translucent", L"title:Crash pinned", L"title:Crash hidden", L"title:Crash clickable"}),
        translucent_(target_.window(L"Crash translucent")),
        pinned_(target_.window(L"Crash pinned")),
        hidden_(target_.window(L"Crash hidden")),
        clickable_(target_.window(L"Crash clickable")) {}

  // The app, started to change the four windows; its output says how many windows
  // its start put back.
  std::unique_ptr<Program> start_app(bool change, const std::wstring& output) {
    std::wstring arguments = L"com.plover.tarnly.test-crash";
    if (change) {
      // The host tells the windows apart by position alone: translucent, pinned, hidden,
      // click-through.
      for (HWND window : {translucent_, pinned_, hidden_, clickable_}) arguments += L" " + wide(id_of(window));
    }
    auto app = std::make_unique<Program>(L"tarnly_wine_app_host.exe", arguments, test_directory() + output);
    const auto lines = app->wait_ready();
    // Seven lines are the reply about restored windows, five replies to changes (the first window
    // gets two) and "ready". Without changes only the first and last remain.
    EXPECT_EQ(lines.size(), change ? 7U : 2U);
    // Covers the replies between the first line and "ready", indexes 1 to 5 of 7. Writing i + 1 <
    // size keeps an empty list from wrapping below zero.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
      EXPECT_NE(lines[i].find(R"("ok":true)"), std::string::npos) << lines[i];
    if (change) {
      EXPECT_TRUE(poll_until([&] { return changed(); })) << "the app did not change the windows";
    }
    return app;
  }
  // The host asks for the number of restored windows before anything else, so that reply is the
  // first line.
  static std::optional<std::string> restored_at_start(const Program& app) {
    const auto lines = app.lines();
    if (lines.empty()) return std::nullopt;
    return lines.front();
  }
  // The fourth window must be layered as well, though only click-through was asked for it and its
  // opacity was never set.
  bool changed() {
    return layered(translucent_) && transparent(translucent_) && topmost(pinned_) && !visible(hidden_) &&
           layered(clickable_) && transparent(clickable_);
  }
  // Every style exactly as the target made them, which is none of these.
  bool restored() {
    // The first three windows are checked for the bits the app touches; the fourth must match its
    // whole recorded style, so any leftover bit fails.
    return !layered(translucent_) && !transparent(translucent_) && !topmost(pinned_) && visible(hidden_) &&
           raw_extended_style(clickable_) == clickable_style_;
  }
  DWORD guardian_of(const Program& app) {
    std::vector<DWORD> found;
    // The lambda stores the list and tests it in one step, so the ids used below are those that
    // ended the wait. With none found the result is 0.
    EXPECT_TRUE(poll_until([&] { return !(found = guardians(app.id())).empty(); })) << "the app has no guardian";
    return found.empty() ? 0 : found.front();
  }

  // Members are initialised in the order declared here: the target must run before its windows can
  // be looked up, and clickable_style_ must be read before a test starts the app.
  TargetProcess target_;
  HWND translucent_, pinned_, hidden_, clickable_;
  const DWORD clickable_style_ = raw_extended_style(clickable_);
};

TEST_F(AppCrash, TheGuardianRestoresAfterTerminateProcessOfTheApp) {
  auto app = start_app(true, L"crash-app.txt");
  const DWORD guardian = guardian_of(*app);
  ASSERT_NE(guardian, 0U);
  // TerminateProcess of the app, no Ctrl event: nothing of the app's own runs.
  ASSERT_TRUE(TerminateProcess(app->handle(), 9));
  WaitForSingleObject(app->handle(), INFINITE);
  // One wait for each window, so that a failure names the change that stayed.
  EXPECT_TRUE(poll_until([&] { return visible(hidden_); })) << "the hidden window is still hidden";
  EXPECT_TRUE(poll_until([&] { return !layered(translucent_); })) << "the translucent window is still layered";
  EXPECT_TRUE(poll_until([&] { return !topmost(pinned_); })) << "the pinned window is still on top";
  EXPECT_TRUE(poll_until([&] { return !transparent(clickable_); })) << "the click-through window is still so";
  EXPECT_TRUE(restored());
  EXPECT_TRUE(poll_until([&] { return guardians().empty(); })) << "the guardian ends after its work";
}

// A user folder whose name is outside the system's ANSI code page: the journal's path
// reaches the guardian whole, and the guardian restores.
TEST_F(AppCrash, TheGuardianRestoresWithTheDataFolderUnderANameOutsideTheCodePage) {
  wchar_t before[MAX_PATH] = {};
  const DWORD had = GetEnvironmentVariableW(L"LOCALAPPDATA", before, MAX_PATH);
  ASSERT_GT(had, 0U);
  const std::filesystem::path local = std::filesystem::path(before) / L"\u0141\u00f3d\u017a \u6570\u636e";
  std::filesystem::create_directories(local);
  // Set before the app starts, because a child started without an environment block of its own
  // gets a copy of this process's.
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  // Puts the variable back even when an ASSERT returns early; otherwise later tests in this
  // process would use the odd folder.
  struct Back {
    std::wstring value;
    ~Back() { SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str()); }
  } back{before};

  auto app = start_app(true, L"crash-unicode-app.txt");
  ASSERT_NE(guardian_of(*app), 0U);
  // Shows that the odd path was really in use; with data kept elsewhere the restore would prove
  // nothing about it.
  ASSERT_TRUE(std::filesystem::exists(local / L"com.plover.tarnly")) << "the app keeps its data elsewhere";
  ASSERT_TRUE(TerminateProcess(app->handle(), 9));
  WaitForSingleObject(app->handle(), INFINITE);
  EXPECT_TRUE(poll_until([&] { return restored(); })) << "the guardian did not restore";
  EXPECT_TRUE(poll_until([&] { return guardians().empty(); })) << "the guardian ends after its work";
}

TEST_F(AppCrash, ACleanQuitRestoresAndLeavesNoGuardianAndRestoreRefusesMeanwhile) {
  auto app = start_app(true, L"clean-app.txt");
  ASSERT_NE(guardian_of(*app), 0U);

  // While the app runs, --restore changes nothing and says so.
  Program restore(L"tarnly.exe", L"--restore", test_directory() + L"restore-running.txt");
  EXPECT_EQ(restore.exit_code(), 1U);
  const auto said = restore.lines();
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said.front().find("nothing was changed"), std::string::npos) << said.front();
  EXPECT_TRUE(changed());

  const HWND tray = tray_window_of(app->id());
  ASSERT_NE(tray, nullptr);
  // With a high word of 0 the message reads as a menu choice. It is posted, so the app handles it
  // in its own message loop.
  PostMessageW(tray, WM_COMMAND, MAKEWPARAM(tray_quit_item, 0), 0);
  EXPECT_EQ(app->exit_code(), 0U);
  // Checked without waiting: a clean quit must have undone everything by the time the process has
  // ended.
  EXPECT_TRUE(restored());
  EXPECT_TRUE(poll_until([] { return guardians().empty(); })) << "a guardian outlived the clean exit";
}

TEST_F(AppCrash, WithTheGuardianKilledTooTheRestoreCommandPutsTheWindowsBack) {
  {
    auto app = start_app(true, L"killed-app.txt");
    const DWORD guardian = guardian_of(*app);
    ASSERT_NE(guardian, 0U);
    // The guardian goes first; with the app killed before it, it would put the windows back.
    kill_process(guardian);
    ASSERT_TRUE(TerminateProcess(app->handle(), 9));
    WaitForSingleObject(app->handle(), INFINITE);
  }
  ASSERT_TRUE(changed()) << "nobody was left to restore";
  // Wine closes a killed process's handles a moment after it reports the process ended.
  ASSERT_TRUE(poll_until(journal_lock_free)) << "the killed app's lock is still held";

  Program restore(L"tarnly.exe", L"--restore", test_directory() + L"restore-killed.txt");
  EXPECT_EQ(restore.exit_code(), 0U);
  const auto said = restore.lines();
  // Lines count windows, not changes: the first window had two changes and still gets one line.
  EXPECT_EQ(said.size(), 4U) << "one line per window";
  for (const auto& line : said) EXPECT_TRUE(line.starts_with("tarnly: ")) << line;
  EXPECT_TRUE(restored());

  // A second run finds nothing left over from the first, and that is a success too.
  Program again(L"tarnly.exe", L"--restore", test_directory() + L"restore-again.txt");
  EXPECT_EQ(again.exit_code(), 0U);
  EXPECT_EQ(again.lines(), std::vector<std::string>{"tarnly: nothing to restore"});
}

TEST_F(AppCrash, WithTheGuardianKilledTooTheNextStartRestoresFirstAndSaysHowMany) {
  {
    auto app = start_app(true, L"first-app.txt");
    // Zero also shows that no earlier run left changes recorded.
    EXPECT_EQ(restored_at_start(*app), std::optional<std::string>(R"({"call":1,"ok":true,"value":0})"));
    kill_process(guardian_of(*app));
    ASSERT_TRUE(TerminateProcess(app->handle(), 9));
    WaitForSingleObject(app->handle(), INFINITE);
  }
  ASSERT_TRUE(changed()) << "nobody was left to restore";

  auto next = start_app(false, L"next-app.txt");
  // No waiting here either: the windows must be back by the time the host says "ready".
  EXPECT_TRUE(restored());
  // Four windows, though five changes were made to them.
  EXPECT_EQ(restored_at_start(*next), std::optional<std::string>(R"({"call":1,"ok":true,"value":4})"));
  const HWND tray = tray_window_of(next->id());
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, WM_COMMAND, MAKEWPARAM(tray_quit_item, 0), 0);
  EXPECT_EQ(next->exit_code(), 0U);
}

}  // namespace
}  // namespace tarnly::wine_testing

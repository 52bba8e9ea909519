// The installer as a user meets it: a silent per-user install with its shortcut and
// uninstall entry, a newer release over it that keeps the user's data, the updater's
// passive "/P /UPDATE" over a running app (asked to quit first and waited for until its
// process has ended, the new version started) or over a file it cannot replace (a failure,
// nothing started), and the silent uninstaller, with /PURGE also removing the user's data.
// The packaged app is a stand-in that logs its start, quit, end and --restore; the command
// line (tarnly.com) beside it is the real one, and the install folder goes on the user's
// PATH and off it again.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

namespace {

namespace fs = std::filesystem;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

constexpr wchar_t uninstall_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.plover.tarnly";

fs::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) return {};
  fs::path path(raw);
  CoTaskMemFree(raw);
  return path;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until `done` holds; generous, as Wine under load is slow to start programs.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Runs a program with arguments and waits for it; its exit code, or nothing if it did not
// start or did not end (a question on the screen nobody answers: it is ended then).
std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return std::nullopt;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  if (WaitForSingleObject(process.hProcess, 180000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

// Starts a program; its process id, or 0 when it did not start.
DWORD start_process(const fs::path& program) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return process.dwProcessId;
}

bool start(const fs::path& program) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

std::optional<std::wstring> registry_text(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::optional<DWORD> registry_number(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// The user's PATH as stored (unexpanded); nullopt when there is none.
std::optional<std::wstring> user_path() {
  DWORD size = 0;
  constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", flags, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

void set_user_path(const std::optional<std::wstring>& value) {
  if (!value) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", L"Path");
    return;
  }
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", L"Path", REG_EXPAND_SZ, value->c_str(),
                  static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

bool uninstall_entry_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Where the installer looks for a per-user WebView2 Runtime; Wine has none.
constexpr wchar_t webview2_client_key[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void pretend_webview2_runtime(bool present) {
  if (!present) {
    RegDeleteKeyW(HKEY_CURRENT_USER, webview2_client_key);
    return;
  }
  const wchar_t version[] = L"131.0.2903.40";
  RegSetKeyValueW(HKEY_CURRENT_USER, webview2_client_key, L"pv", REG_SZ, version, sizeof version);
}

bool app_running() {
  const UniqueHandle lock(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\com.plover.tarnly.instance"));
  return lock != nullptr;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(install_dir_.empty());
    ASSERT_FALSE(programs_.empty());
    log_ = fs::temp_directory_path() / ("tarnly-standin-" + std::to_string(GetCurrentProcessId()) + ".log");
    SetEnvironmentVariableW(L"TARNLY_STANDIN_APP_LOG", log_.c_str());
    remove_leftovers();
    path_before_ = user_path();
  }
  void TearDown() override {
    remove_leftovers();
    set_user_path(path_before_);
    pretend_webview2_runtime(false);
    std::error_code ignored;
    fs::remove(log_, ignored);
    fs::remove_all(user_data_, ignored);
    fs::remove_all(roaming_data_, ignored);
  }

  // A run that failed half-way must not spoil the next one.
  void remove_leftovers() {
    if (fs::exists(uninstaller())) {
      run(uninstaller(), L"/S");
      wait_until([&] { return !fs::exists(uninstaller()); }, std::chrono::seconds(60));
    }
  }

  [[nodiscard]] fs::path setup(const char* version) const {
    return own_folder() / (std::string("test-setup-") + version + ".exe");
  }
  [[nodiscard]] fs::path app() const { return install_dir_ / "tarnly.exe"; }
  [[nodiscard]] fs::path uninstaller() const { return install_dir_ / "uninstall.exe"; }
  [[nodiscard]] fs::path shortcut() const { return programs_ / "Tarnly.lnk"; }
  [[nodiscard]] std::string app_log() const { return fs::exists(log_) ? read_text(log_) : std::string(); }

  void expect_installed(const wchar_t* version) {
    EXPECT_TRUE(fs::exists(app()));
    EXPECT_TRUE(fs::exists(install_dir_ / "tarnly.com"));
    EXPECT_TRUE(fs::exists(uninstaller()));
    EXPECT_TRUE(fs::exists(install_dir_ / "licenses" / "zlib.txt"));
    EXPECT_TRUE(fs::exists(install_dir_ / "THIRD-PARTY-NOTICES.txt"));
    EXPECT_TRUE(fs::exists(shortcut()));
    EXPECT_EQ(registry_text(L"DisplayName"), L"Tarnly");
    EXPECT_EQ(registry_text(L"DisplayVersion"), version);
    EXPECT_EQ(registry_text(L"Publisher"), L"Plover");
    EXPECT_EQ(registry_text(L"DisplayIcon"), app().wstring() + L",0");
    EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + uninstaller().wstring() + L"\"");
    EXPECT_EQ(registry_text(L"QuietUninstallString"), L"\"" + uninstaller().wstring() + L"\" /S");
    const auto size = registry_number(L"EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(*size, 0u);
  }

  void uninstall_silently(const wchar_t* arguments = L"/S") {
    // The uninstaller runs from a copy of itself in the temporary folder and returns at once.
    ASSERT_EQ(run(uninstaller(), arguments), 0u);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(install_dir_) && !uninstall_entry_exists(); }))
        << "left behind: folder " << fs::exists(install_dir_) << ", entry " << uninstall_entry_exists();
    EXPECT_FALSE(fs::exists(shortcut()));
  }

  fs::path install_dir_ = known_folder(FOLDERID_LocalAppData) / "Programs" / "Tarnly";
  fs::path programs_ = known_folder(FOLDERID_Programs);
  fs::path user_data_ = known_folder(FOLDERID_LocalAppData) / "com.plover.tarnly";
  fs::path roaming_data_ = known_folder(FOLDERID_RoamingAppData) / "com.plover.tarnly";
  fs::path log_;
  std::optional<std::wstring> path_before_;
};

TEST_F(Installer, SilentInstallNewerOverItThenSilentUninstallKeepsUserData) {
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  expect_installed(L"0.3.0");
  // Wine has no WebView2 Runtime: a silent install says so in its log and installs anyway.
  EXPECT_NE(read_text(install_dir_ / "setup.log").find("WebView2 Runtime is not installed"), std::string::npos);

  fs::create_directories(user_data_);
  std::ofstream(user_data_ / "settings.json") << "{\"language\":\"en\"}";

  ASSERT_EQ(run(setup("0.3.1"), L"/S"), 0u);
  expect_installed(L"0.3.1");
  EXPECT_EQ(read_text(user_data_ / "settings.json"), "{\"language\":\"en\"}");
  // A silent install starts nothing.
  EXPECT_EQ(app_log(), "");

  uninstall_silently();
  EXPECT_EQ(read_text(user_data_ / "settings.json"), "{\"language\":\"en\"}");
}

// Microsoft's bootstrapper shipped beside the setup: a computer without the runtime gets
// it installed first, without a question.
TEST_F(Installer, TheRuntimesBootstrapperBesideTheSetupInstallsTheRuntimeFirst) {
  const fs::path folder = fs::temp_directory_path() / ("tarnly-bootstrapped-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  fs::copy_file(setup("0.3.0"), folder / "setup.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(own_folder() / "webview2-bootstrapper" / "MicrosoftEdgeWebview2Setup.exe",
                folder / "MicrosoftEdgeWebview2Setup.exe", fs::copy_options::overwrite_existing);
  ASSERT_EQ(run(folder / "setup.exe", L"/S"), 0u);
  const std::string setup_log = read_text(install_dir_ / "setup.log");
  EXPECT_NE(setup_log.find("Installing the Microsoft Edge WebView2 Runtime"), std::string::npos) << setup_log;
  EXPECT_EQ(setup_log.find("WebView2 Runtime is not installed"), std::string::npos) << setup_log;
  EXPECT_NE(app_log().find("MicrosoftEdgeWebview2Setup.exe\" /silent /install"), std::string::npos) << app_log();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(Installer, PassiveUpdateAsksTheRunningAppToQuitAndStartsTheNewVersion) {
  // Without the runtime an install that is not silent stops with the address to get it;
  // an update is made where the app can start.
  pretend_webview2_runtime(true);
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  EXPECT_EQ(read_text(install_dir_ / "setup.log").find("WebView2 Runtime is not installed"), std::string::npos);
  ASSERT_TRUE(start(app()));
  ASSERT_TRUE(wait_until([&] { return app_log().find("started 0.3.0") != std::string::npos && app_running(); }))
      << app_log();

  // What the updater passes to a downloaded setup program. The app lets go of its lock
  // before its exit work is done: the installer waits for its process.
  ASSERT_EQ(run(setup("0.3.1"), L"/P /UPDATE"), 0u) << read_text(install_dir_ / "setup.log");
  EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.3.1");
  ASSERT_TRUE(wait_until([&] { return app_log().find("started 0.3.1") != std::string::npos; })) << app_log();
  const std::string log = app_log();
  // The old version was asked to quit and had ended before its files were replaced and
  // the new one ran; the old one was not started again.
  ASSERT_NE(log.find("gone 0.3.0"), std::string::npos) << log;
  EXPECT_LT(log.find("quit 0.3.0"), log.find("gone 0.3.0")) << log;
  EXPECT_LT(log.find("gone 0.3.0"), log.find("started 0.3.1")) << log;
  EXPECT_EQ(log.find("started 0.3.0"), log.rfind("started 0.3.0")) << log;

  // The uninstaller also asks the running app to quit first.
  uninstall_silently();
  EXPECT_NE(app_log().find("quit 0.3.1"), std::string::npos) << app_log();
  EXPECT_FALSE(app_running());
}

// The app's own updater starts the setup and then quits: its window and lock go at once,
// its process runs on through its exit work. The setup it started waits for that process,
// named on its command line, rather than taking the app for gone.
TEST_F(Installer, UpdateStartedByTheQuittingAppWaitsForItsProcess) {
  pretend_webview2_runtime(true);
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  // Longer than the setup takes to start here, so it meets the app half-way out.
  SetEnvironmentVariableW(L"TARNLY_STANDIN_EXIT_WORK_MS", L"6000");
  const DWORD app_process = start_process(app());
  SetEnvironmentVariableW(L"TARNLY_STANDIN_EXIT_WORK_MS", nullptr);
  ASSERT_NE(app_process, 0u);
  HWND instance = nullptr;
  ASSERT_TRUE(wait_until([&] {
    instance = FindWindowExW(HWND_MESSAGE, nullptr, L"TarnlyInstanceWindow", L"com.plover.tarnly");
    return instance != nullptr && app_running();
  })) << app_log();

  ASSERT_TRUE(PostMessageW(instance, RegisterWindowMessageW(L"com.plover.tarnly.quit"), 0, 0));
  ASSERT_TRUE(wait_until([&] { return app_log().find("quit 0.3.0") != std::string::npos && !app_running(); }))
      << app_log();
  const auto code = run(setup("0.3.1"), L"/P /UPDATE /PID=" + std::to_wstring(app_process));
  ASSERT_EQ(code, 0u) << read_text(install_dir_ / "setup.log");
  EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.3.1");
  ASSERT_TRUE(wait_until([&] { return app_log().find("started 0.3.1") != std::string::npos; })) << app_log();
  const std::string log = app_log();
  ASSERT_NE(log.find("gone 0.3.0"), std::string::npos) << log;
  EXPECT_LT(log.find("gone 0.3.0"), log.find("started 0.3.1")) << log;
  EXPECT_NE(read_text(install_dir_ / "setup.log").find("to end."), std::string::npos)
      << read_text(install_dir_ / "setup.log");
  uninstall_silently();
}

// An install the user watched (not silent) starts the app when it is done.
TEST_F(Installer, AnInstallThatIsNotSilentStartsTheApp) {
  pretend_webview2_runtime(true);
  ASSERT_EQ(run(setup("0.3.0"), L"/P"), 0u) << read_text(install_dir_ / "setup.log");
  expect_installed(L"0.3.0");
  ASSERT_TRUE(wait_until([&] { return app_log().find("started 0.3.0") != std::string::npos; })) << app_log();
  uninstall_silently();
  EXPECT_NE(app_log().find("quit 0.3.0"), std::string::npos) << app_log();
}

TEST_F(Installer, UpdateThatCannotReplaceAFileFailsAndStartsNothing) {
  pretend_webview2_runtime(true);
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  // Something else holds the installed program open and lets nobody write it.
  const UniqueHandle held(CreateFileW(app().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);

  for (const wchar_t* arguments : {L"/P /UPDATE", L"/S"}) {
    SCOPED_TRACE(testing::Message() << arguments);
    const auto code = run(setup("0.3.1"), arguments);
    ASSERT_TRUE(code.has_value()) << "the setup program did not end (a question nobody answers)";
    EXPECT_NE(*code, 0u);
    EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.3.0");
    EXPECT_NE(read_text(install_dir_ / "setup.log").find("could not be replaced"), std::string::npos)
        << read_text(install_dir_ / "setup.log");
  }
  // Nothing was started, old or new.
  EXPECT_EQ(app_log(), "");
}

TEST_F(Installer, PurgeRestoresWindowsFromACrashJournalAndRemovesBothDataFolders) {
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  fs::create_directories(user_data_ / "logs");
  std::ofstream(user_data_ / "journal-1.json") << "{}";
  std::ofstream(user_data_ / "logs" / "tarnly.log") << "a line\n";
  fs::create_directories(roaming_data_);
  std::ofstream(roaming_data_ / "rules.json") << "{}";

  uninstall_silently(L"/S /PURGE");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(user_data_) && !fs::exists(roaming_data_); }))
      << "left behind: " << fs::exists(user_data_) << ", " << fs::exists(roaming_data_);
  // The windows a crashed app left changed were restored before its journal went.
  EXPECT_EQ(app_log(), "restore 0.3.0\n");
}

TEST_F(Installer, UninstallWithoutACrashJournalRestoresNothing) {
  ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
  fs::create_directories(roaming_data_);
  std::ofstream(roaming_data_ / "rules.json") << "{}";
  uninstall_silently(L"/S /PURGE");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(roaming_data_); }));
  EXPECT_EQ(app_log(), "");
}

std::wstring upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

TEST_F(Installer, TheFolderGoesOnTheUsersPathOnceAndOnlyItComesOffAgain) {
  const std::wstring folder = install_dir_.wstring();
  // Longer than the installer's own strings (1024), and as long as Windows takes.
  const std::wstring long_path = L"C:\\Long\\" + std::wstring(3000, L'x') + L";C:\\Other\\bin";
  const std::wstring too_long = L"C:\\Long\\" + std::wstring(32750, L'x');
  struct Case {
    const char* what;
    std::optional<std::wstring> before;
    std::optional<std::wstring> installed;  // the PATH after two installs
  };
  const Case cases[] = {
      {"no PATH of the user's", std::nullopt, folder},
      {"a PATH of the user's", L"C:\\Other\\bin;%USERPROFILE%\\bin", L"C:\\Other\\bin;%USERPROFILE%\\bin;" + folder},
      {"the folder there already", L"C:\\Other\\bin;" + folder, L"C:\\Other\\bin;" + folder},
      {"a PATH longer than the installer's strings", long_path, long_path + L";" + folder},
      {"the folder there already, with another case and an end slash", L"C:\\Other\\bin;" + upper(folder) + L"\\",
       L"C:\\Other\\bin;" + upper(folder) + L"\\"},
      // Longer than Windows takes with the folder: left alone rather than cut, and said.
      {"a PATH too long to grow", too_long, too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_user_path(c.before);
    ASSERT_EQ(run(setup("0.3.0"), L"/S"), 0u);
    ASSERT_EQ(run(setup("0.3.1"), L"/S"), 0u);
    EXPECT_EQ(user_path(), c.installed);
    if (c.before == too_long) {
      EXPECT_NE(read_text(install_dir_ / "setup.log").find("PATH is too long"), std::string::npos);
    }
    uninstall_silently();
    EXPECT_EQ(user_path(), c.before);
  }
}

}  // namespace

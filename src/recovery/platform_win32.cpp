#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/wide_text.hpp"
#include "engine/backends/windows/win32_backend.hpp"
#include "recovery/platform.hpp"

namespace tarnly::recovery {
namespace {

using namespace std::chrono_literals;

std::filesystem::path lock_path(const std::filesystem::path& journal) {
  std::filesystem::path lock = journal;
  lock.replace_extension(L".lock");
  return lock;
}

HANDLE to_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The event by which an app releases its guardian (the guardian's process id names it).
std::wstring release_event_name(DWORD guardian) {
  return L"Local\\com.plover.tarnly.guardian-release-" + std::to_wstring(guardian);
}

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::optional<SessionLock> SessionLock::take(const std::filesystem::path& journal, std::chrono::milliseconds patience,
                                             std::string* why_not) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Opened without sharing: the file stays taken while any process holds a handle to
  // this open, the guardian's inherited one included.
  for (;;) {
    const HANDLE file = CreateFileW(lock_path(journal).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return SessionLock(reinterpret_cast<std::intptr_t>(file));
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= deadline) {
      if (why_not != nullptr)
        *why_not = held ? "it is held by another process"
                        : "the lock file cannot be opened (error " + std::to_string(error) + ")";
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
}

SessionLock::SessionLock(SessionLock&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }

SessionLock::~SessionLock() {
  if (handle_ != 0) CloseHandle(to_handle(handle_));
}

namespace platform {

std::optional<std::filesystem::path> state_folder() {
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') return local;
  return std::nullopt;
}

Result<Done> prepare_app_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Failure{error.message()};
  return Done{};
}

// %LOCALAPPDATA% belongs to one computer: the logon session is enough.
std::optional<std::string> earlier_session_key() { return std::nullopt; }

std::string session_key() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return "session-" + std::to_string(session);
}

std::unique_ptr<engine::WindowBackend> make_backend() { return std::make_unique<engine::windows::Win32Backend>(); }

engine::ProcessIdentity this_process() {
  return {static_cast<std::uint32_t>(GetCurrentProcessId()), creation_time(GetCurrentProcess())};
}

Result<std::intptr_t> spawn_guardian(const std::filesystem::path& journal, const SessionLock& lock) {
  std::array<wchar_t, 32768> self{};
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return Failure{"the app's own executable cannot be found"};
  const std::filesystem::path guardian = std::filesystem::path(self.data()).parent_path() / L"tarnly-guardian.exe";
  const engine::ProcessIdentity app = this_process();
  std::wstring command = L"\"" + guardian.wstring() + L"\" --journal \"" + journal.wstring() + L"\" --app " +
                         std::to_wstring(app.process_id) + L" --start " + std::to_wstring(app.start_time);

  // Only the lock's handle is inherited.
  const HANDLE inherited = to_handle(lock.native());
  SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) return Failure{"the guardian cannot be prepared"};
  HANDLE handles[] = {inherited};
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  // Outside the app's job and console group, and without a console of its own (whose
  // host would inherit the lock as well and may outlive a killed guardian): what ends
  // the app does not end it.
  const BOOL started = CreateProcessW(
      guardian.c_str(), command.data(), nullptr, nullptr, TRUE,
      EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB, nullptr,
      nullptr, &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(list);
  SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, 0);
  if (started == 0) return Failure{narrow(guardian.wstring()) + ": error " + std::to_string(error)};
  CloseHandle(process.hThread);
  return reinterpret_cast<std::intptr_t>(process.hProcess);
}

void release_guardian(std::intptr_t guardian) {
  // A clean release follows restore_all, which emptied the journal: the guardian has
  // nothing left to guard and must not outlive the clean exit, nor keep the session's
  // lock from the next app. It is told to end, and ends itself: a terminated process
  // may hold its handles (the lock) a while longer under Wine.
  const HANDLE process = to_handle(guardian);
  // Made here when the guardian has not made it yet; it opens this one then, signalled.
  const HANDLE released = CreateEventW(nullptr, TRUE, FALSE, release_event_name(GetProcessId(process)).c_str());
  if (released != nullptr) SetEvent(released);
  if (released == nullptr || WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
  }
  if (released != nullptr) CloseHandle(released);
  CloseHandle(process);
}

void detach_from_app() { SetConsoleCtrlHandler(nullptr, TRUE); }

bool wait_for_end(const engine::ProcessIdentity& app) {
  // The app's clean release ends the wait too (release_guardian).
  const HANDLE released = CreateEventW(nullptr, TRUE, FALSE, release_event_name(GetCurrentProcessId()).c_str());
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, app.process_id);
  // Gone already, or a reused id that names another process.
  if (process != nullptr && creation_time(process) == app.start_time) {
    const HANDLE ends[] = {process, released};
    WaitForMultipleObjects(released != nullptr ? 2 : 1, ends, FALSE, INFINITE);
  }
  if (process != nullptr) CloseHandle(process);
  if (released != nullptr) CloseHandle(released);
  return true;
}

}  // namespace platform
}  // namespace tarnly::recovery

#include "shells/windows/single_instance.hpp"

#include <chrono>
#include <thread>

namespace tarnly::winshell {
namespace {

constexpr wchar_t class_name[] = L"TarnlyInstanceWindow";

}  // namespace

SingleInstance::SingleInstance(std::wstring identifier, std::function<void()> second_launch,
                               std::function<void()> quit_request)
    : identifier_(std::move(identifier)),
      second_launch_(std::move(second_launch)),
      quit_request_(std::move(quit_request)),
      show_message_(RegisterWindowMessageW((identifier_ + L".show").c_str())),
      quit_message_(RegisterWindowMessageW((identifier_ + L".quit").c_str())) {}

Result<SingleInstance::Claim> SingleInstance::claim() {
  // "Local\" is the namespace of this logon session.
  const std::wstring lock_name = L"Local\\" + identifier_ + L".instance";
  mutex_.reset(CreateMutexW(nullptr, FALSE, lock_name.c_str()));
  bool another_runs = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
  if (!mutex_) {
    // An instance with other rights (elevated) holds the lock, which this launch may not
    // take: it runs all the same, and is asked to show its window like any other.
    const DWORD error = GetLastError();
    const UniqueHandle held(OpenMutexW(SYNCHRONIZE, FALSE, lock_name.c_str()));
    another_runs = error == ERROR_ACCESS_DENIED && (held || GetLastError() == ERROR_ACCESS_DENIED);
    if (!another_runs)
      return Failure{"the single-instance lock cannot be created (error " + std::to_string(error) + ")"};
  }
  if (another_runs) {
    mutex_.reset();
    // The running instance creates its window right after taking the lock; a launch
    // in that gap waits for it.
    HWND running = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((running = FindWindowExW(HWND_MESSAGE, nullptr, class_name, identifier_.c_str())) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (running != nullptr) {
      DWORD process = 0;
      GetWindowThreadProcessId(running, &process);
      // Lets the running instance raise its window above the one active now.
      AllowSetForegroundWindow(process);
      PostMessageW(running, show_message_, 0, 0);
    }
    return Claim::second;
  }

  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<SingleInstance>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = class_name;
  if (!ensure_window_class(description)) return Failure{"the single-instance window class cannot be registered"};
  window_.reset(CreateWindowExW(0, class_name, identifier_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) return Failure{"the single-instance window cannot be created"};
  // Run elevated, the app still hears a second launch and the installer, which are not.
  ChangeWindowMessageFilterEx(window_.get(), show_message_, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window_.get(), quit_message_, MSGFLT_ALLOW, nullptr);
  return Claim::first;
}

void SingleInstance::release() {
  window_.reset();
  mutex_.reset();
}

LRESULT SingleInstance::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == show_message_ && show_message_ != 0) {
    if (second_launch_) second_launch_();
    return 0;
  }
  if (message == quit_message_ && quit_message_ != 0) {
    if (quit_request_) quit_request_();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tarnly::winshell

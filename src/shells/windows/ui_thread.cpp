/*
 * Posted work sits in a mutex-guarded queue, and a window message only wakes the loop thread to
 * drain it, so messages and work items need not match in number. Closing empties the queue and
 * wakes waiters through the same mutex.
 */
#include "shells/windows/ui_thread.hpp"

#include <utility>

namespace tarnly::winshell {
namespace {

constexpr wchar_t class_name[] = L"TarnlyUiThreadWindow";
constexpr UINT run_message = WM_APP + 20;

}  // namespace

UiThread::~UiThread() { close(); }

Result<Done> UiThread::open() {
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = forward_messages<UiThread>;
  description.hInstance = GetModuleHandleW(nullptr);
  description.lpszClassName = class_name;
  if (!ensure_window_class(description)) return Failure{"the event loop's window class cannot be registered"};
  window_.reset(
      CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this));
  if (!window_) return Failure{"the event loop's window cannot be created"};
  thread_.store(GetCurrentThreadId());
  bool waiting = false;
  {
    // Publishing the window and checking the queue under one lock leaves no gap: a concurrent post
    // is either counted here or sees the window and sends its own message. Three items queued
    // earlier need just one message.
    const std::lock_guard lock(mutex_);
    target_.store(window_.get());
    waiting = !queue_.empty();
  }
  if (waiting) PostMessageW(window_.get(), run_message, 0, 0);
  return Done{};
}

// Before open() the stored id is 0, which no thread has, so this is false everywhere.
bool UiThread::is_current() const { return thread_.load() == GetCurrentThreadId(); }

void UiThread::post(std::function<void()> work) {
  HWND target = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    target = target_.load();
  }
  if (target != nullptr) PostMessageW(target, run_message, 0, 0);
}

bool UiThread::run_and_wait(const std::function<void()>& work) {
  if (is_current()) {
    work();
    return true;
  }
  bool done = false;
  post([&] {
    work();  // `work` and `done` outlive this: the caller waits until done or closed
    // Setting the flag under the lock keeps the waiter from missing the wake-up between its check
    // and its sleep.
    const std::lock_guard lock(mutex_);
    done = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done || closed_; });
  return done;
}

void UiThread::close() {
  // Declared outside the locked block so that the dropped work is destroyed after unlocking; a
  // captured object's destructor may then call post() without deadlock.
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    target_.store(nullptr);
    changed_.notify_all();
  }
  // The window belongs to the loop's thread; elsewhere it goes with that thread.
  if (window_ && is_current())
    window_.reset();
  else
    (void)window_.release();
}

void UiThread::run_posted() {
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so the work itself may post more, which this same loop picks up.
    work();
  }
}

LRESULT UiThread::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    run_posted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tarnly::winshell

#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "common/result.hpp"
#include "host/calls.hpp"
#include "shells/windows/win_handles.hpp"

namespace tarnly::winshell {

// The one place that hands work to the event-loop thread: a message-only window of
// that thread runs what other threads post. Work posted before open() waits for it.
class UiThread final : public host::EventLoop {
 public:
  UiThread() = default;
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  ~UiThread();

  // On the event-loop thread, once: from now on posted work runs on this thread.
  Result<Done> open();
  [[nodiscard]] bool is_current() const;

  // Queues `work` on the event-loop thread. Safe from any thread; never waits. Work
  // posted after close() is dropped.
  void post(std::function<void()> work) override;

  // Runs `work` on the event-loop thread and waits for it (directly when already
  // there). False when the loop is closing and the work did not run.
  bool run_and_wait(const std::function<void()>& work);

  // Event-loop thread, at exit: drops queued work and releases every waiter, so that
  // no worker stays blocked on a loop that no longer runs.
  void close();

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void run_posted();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  std::atomic<DWORD> thread_{0};
  std::atomic<HWND> target_{nullptr};
  UniqueWindow window_;
};

}  // namespace tarnly::winshell

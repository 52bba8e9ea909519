#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "host/calls.hpp"

namespace tarnly::shell {

// The one place that hands work to the event-loop (main) thread. Every GTK, WebKit
// and tray call goes through here when it starts on another thread.
class UiThread final : public host::EventLoop {
 public:
  UiThread();  // call on the event-loop thread
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  ~UiThread();

  [[nodiscard]] bool is_current() const;

  // Queues `work` on the event-loop thread. Safe from any thread; never waits.
  // Work posted after close() is dropped.
  void post(std::function<void()> work) override;

  // Runs `work` on the event-loop thread and waits for it (directly when already
  // there). False when the loop is closing and the work did not run.
  bool run_and_wait(const std::function<void()>& work);

  // Event-loop thread, at exit: drop queued work and release every waiter, so no
  // worker stays blocked on a loop that no longer runs.
  void close();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  GMainContext* context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnly::shell

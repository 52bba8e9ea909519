#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "host/calls.hpp"

namespace tarnly::host {

// The one way host code crosses threads: work runs on one background thread, in the
// order it was queued, and what it hands back is settled on the event loop, where the
// caller's settle step runs. Once the owner stopped it, nothing settles any more, not
// even the step of a job that finished just before: an owner may capture itself in its
// steps and go right after stop().
//
//   worker.run([=] { return slow_answer(); },          // the worker thread
//              [this, call](Answer a) { settle(call, std::move(a)); });  // the loop
//
// run() and to_loop() are safe from any thread; stop() belongs to the event-loop thread
// (so a settle step either ran before it or never runs).
class Worker {
 public:
  explicit Worker(EventLoop& loop);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Queues `work`; `settle` then gets its result on the event loop (or runs without one
  // when `work` answers nothing). False once stop() has begun: nothing is queued.
  template <class Work, class Settle>
  bool run(Work work, Settle settle) {
    return queue([work = std::move(work), settle = std::move(settle)]() mutable -> std::function<void()> {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        return std::move(settle);
      } else {
        return [settle = std::move(settle), result = work()]() mutable { settle(std::move(result)); };
      }
    });
  }
  // Work with nothing to settle.
  bool run(std::function<void()> work);

  // From a running job: hands `step` to the event loop (a progress event), under the same
  // rule as a settle step.
  void to_loop(std::function<void()> step);

  // Refuses new work, lets the running job finish, drops the queued ones and joins the
  // thread; from now on no settle step runs. Event-loop thread; later calls do nothing.
  void stop();

 private:
  // A job answers the step to settle on the loop, or nothing.
  using Job = std::function<std::function<void()>()>;
  bool queue(Job job);
  void loop();

  EventLoop& loop_;
  // Shared with the steps on their way to the loop, which may outlive this object.
  std::shared_ptr<std::atomic<bool>> settling_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace tarnly::host

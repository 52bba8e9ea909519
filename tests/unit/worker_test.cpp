// The one way host code crosses threads, over the tests' queued event loop: work runs on
// the worker in order, settles on the loop's thread, and nothing settles once stopped.
#include "host/worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "queued_loop.hpp"

namespace tarnly::host {
namespace {

using tarnly::testing::QueuedLoop;

// Opens once; whoever waits goes on from then.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Runs the loop until everything posted before this call has run (the loop keeps order).
void drain(QueuedLoop& loop) {
  bool reached = false;
  loop.post([&] { reached = true; });
  ASSERT_TRUE(loop.run_until([&] { return reached; }));
}

TEST(Worker, WorkRunsInOrderOnTheWorkerAndSettlesInOrderOnTheLoop) {
  QueuedLoop loop;
  Worker worker(loop);
  const auto loop_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<int> worked;  // worker thread
  std::vector<std::thread::id> work_threads;
  std::vector<int> settled;  // loop thread
  std::vector<std::thread::id> settle_threads;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(worker.run(
        [&, i] {
          const std::lock_guard lock(mutex);
          worked.push_back(i);
          work_threads.push_back(std::this_thread::get_id());
          return i * 10;
        },
        [&](int result) {
          settled.push_back(result);
          settle_threads.push_back(std::this_thread::get_id());
        }));
  }
  // Work with nothing to hand back still settles, after its work.
  bool bare_settled = false;
  ASSERT_TRUE(worker.run([] {}, [&] { bare_settled = true; }));
  ASSERT_TRUE(loop.run_until([&] { return bare_settled; }));

  std::vector<int> order, tens;
  for (int i = 0; i < 20; ++i) {
    order.push_back(i);
    tens.push_back(i * 10);
  }
  const std::lock_guard lock(mutex);
  EXPECT_EQ(worked, order);
  EXPECT_EQ(settled, tens);
  for (const auto id : work_threads) EXPECT_NE(id, loop_thread) << "work ran on the loop's thread";
  for (const auto id : settle_threads) EXPECT_EQ(id, loop_thread) << "a settle step ran off the loop";
}

TEST(Worker, NothingSettlesOnceStoppedNotEvenWorkThatHadFinished) {
  QueuedLoop loop;
  auto worker = std::make_unique<Worker>(loop);
  Gate finished;
  bool settled = false, progressed = false;
  ASSERT_TRUE(worker->run(
      [&] {
        worker->to_loop([&] { progressed = true; });
        finished.open();
        return 1;
      },
      [&](int) { settled = true; }));
  finished.wait();
  // Its steps may be on the loop already; the owner stops, and goes, before they run.
  worker->stop();
  worker.reset();
  drain(loop);
  EXPECT_FALSE(settled);
  EXPECT_FALSE(progressed);
}

TEST(Worker, WorkQueuedBeforeTheStopThatHadNotStartedNeverRuns) {
  QueuedLoop loop;
  Worker worker(loop);
  Gate entered, release;
  bool second_ran = false;
  ASSERT_TRUE(worker.run([&] {
    entered.open();
    release.wait();
  }));
  ASSERT_TRUE(worker.run([&] { second_ran = true; }));
  entered.wait();
  // stop() waits for the running job, so it runs beside the test until it has begun,
  // which a refused run() shows (refusing and dropping happen under one lock).
  std::thread stopper([&] { worker.stop(); });
  while (worker.run([] {})) std::this_thread::yield();
  release.open();
  stopper.join();
  drain(loop);
  EXPECT_FALSE(second_ran);
}

TEST(Worker, WorkQueuedAfterTheStopIsRefused) {
  QueuedLoop loop;
  Worker worker(loop);
  worker.stop();
  bool ran = false;
  EXPECT_FALSE(worker.run([&] { ran = true; }, [&] { ran = true; }));
  EXPECT_FALSE(worker.run([&] { ran = true; }));
  worker.stop();  // a second stop does nothing
  drain(loop);
  EXPECT_FALSE(ran);
}

TEST(Worker, WorkThatThrowsCostsOnlyItself) {
  QueuedLoop loop;
  Worker worker(loop);
  bool thrower_settled = false, next_settled = false;
  ASSERT_TRUE(
      worker.run([]() -> int { throw std::runtime_error("lost the display"); }, [&](int) { thrower_settled = true; }));
  ASSERT_TRUE(worker.run([] { return 2; }, [&](int) { next_settled = true; }));
  ASSERT_TRUE(loop.run_until([&] { return next_settled; }));
  EXPECT_FALSE(thrower_settled);
}

}  // namespace
}  // namespace tarnly::host

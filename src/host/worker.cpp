#include "host/worker.hpp"

#include <exception>
#include <iostream>

namespace tarnly::host {

Worker::Worker(EventLoop& loop) : loop_(loop), thread_([this] { this->loop(); }) {}

Worker::~Worker() { stop(); }

bool Worker::run(std::function<void()> work) {
  return queue([work = std::move(work)]() -> std::function<void()> {
    work();
    return nullptr;
  });
}

bool Worker::queue(Job job) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void Worker::to_loop(std::function<void()> step) {
  if (!step || !settling_->load()) return;
  loop_.post([settling = settling_, step = std::move(step)] {
    // Checked on the loop, where stop() runs: a step posted before stop() but run after
    // it finds its owner stopped (or gone) and does nothing.
    if (settling->load()) step();
  });
}

void Worker::stop() {
  settling_->store(false);
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Worker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that throws (out of memory, a library that failed to start) costs that
    // job only: ending the process would leave foreign windows changed.
    try {
      to_loop(job());
    } catch (const std::exception& error) {
      std::cerr << "tarnly: a background job failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "tarnly: a background job failed\n";
    }
  }
}

}  // namespace tarnly::host

#include "host/worker.hpp"

#include <exception>
#include <iostream>
#include <utility>

namespace tarnly::host {

Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() { stop(); }

bool Worker::queue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void Worker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Worker::loop() {
  for (;;) {
    std::function<void()> job;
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
      job();
    } catch (const std::exception& error) {
      std::cerr << "tarnly: a background job failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "tarnly: a background job failed\n";
    }
  }
}

}  // namespace tarnly::host

#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarnly::shell {

// Where the start-up goes, for the start-up benchmark: written only when
// TARNLY_TEST_STARTUP_TIMINGS names a file, one line "name milliseconds" per figure.
// Event-loop thread, except record(), which is also called before the loop runs.
class StartupTimings {
 public:
  using Clock = std::chrono::steady_clock;

  // Null unless the benchmark asked for the figures.
  static std::unique_ptr<StartupTimings> from_environment();

  explicit StartupTimings(std::string path);

  void record(std::string_view name, double milliseconds) const;
  [[nodiscard]] static double since(Clock::time_point start);
  // The wall-clock time this object was made (the app's launch), in ms since the epoch:
  // the page's own time origin is measured against it.
  [[nodiscard]] double launched_epoch_ms() const { return launched_epoch_ms_; }

 private:
  std::string path_;
  double launched_epoch_ms_;
};

}  // namespace tarnly::shell

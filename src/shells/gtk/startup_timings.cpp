/*
 * Appends named start-up figures to the file an environment variable names; with none named there
 * is no object. The launch time is taken in the constructor, so the object has to be made early in
 * the run.
 */
#include "shells/gtk/startup_timings.hpp"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace tarnly::shell {

std::unique_ptr<StartupTimings> StartupTimings::from_environment() {
  const char* path = std::getenv("TARNLY_TEST_STARTUP_TIMINGS");
  if (path == nullptr || *path == '\0') return nullptr;
  return std::make_unique<StartupTimings>(path);
}

StartupTimings::StartupTimings(std::string path)
    : path_(std::move(path)),
      launched_epoch_ms_(
          std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

void StartupTimings::record(std::string_view name, double milliseconds) const {
  // Appended line by line: the benchmark reads whatever the run got to.
  std::ofstream out(path_, std::ios::app);
  out << name << ' ' << milliseconds << '\n';
}

// Measures on the monotonic clock, so setting the system time during start-up cannot skew the
// figure.
double StartupTimings::since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace tarnly::shell

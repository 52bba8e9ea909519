// Listing and hiding on a headless KWin through the engine, beside one bare round trip
// through the script: medians of 30, in milliseconds, with 10 windows open.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/engine.hpp"
#include "kwin_session.hpp"

namespace {

using namespace tarnly;
using Clock = std::chrono::steady_clock;

// Times `step` 30 times and returns index 15 of the sorted times, the higher of the two middle
// values. `between` runs after each step, outside the timing, to put back what the step changed.
double median_ms(
    const std::function<void()>& step, const std::function<void()>& between = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    between();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // Declared first so that it is destroyed last, after the backend and the terminals that run in
  // it. Its bus address must be in the environment before the backend is made.
  testing::KwinSession session;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.bus_address().c_str(), 1);
  std::vector<std::unique_ptr<testing::Process>> terminals;
  for (int i = 0; i < 10; ++i)
    terminals.push_back(std::make_unique<testing::Process>(
        std::vector<std::string>{"/usr/bin/xterm", "-T", "Bench " + std::to_string(i), "-e", "sleep", "100000"},
        session.environment(), false));
  engine::kwin::KwinBackend backend({.script_file = session.folder() / "bench.js"});
  if (!backend.unavailable_reason().empty()) {
    std::fprintf(stderr, "%s\n", backend.unavailable_reason().c_str());
    return 1;
  }
  std::vector<engine::WindowInfo> listed;
  // The result of this wait is not checked: with fewer than 10 windows the run goes on, and the
  // printed counts tell how many there were. Only an empty list ends it.
  testing::eventually([&] {
    listed = engine::enumerate_windows(backend);
    return listed.size() >= 10;
  });
  if (listed.empty()) return 1;
  const auto window = *engine::parse_window_id(listed.front().id);
  engine::WindowChanges state;

  const double round_trip = median_ms([&] { backend.round_trip(); });
  const double list = median_ms([&] { listed = engine::enumerate_windows(backend); });
  // Goes through the engine with `state`, unlike the direct backend calls further down. Restoring
  // between runs gives each hide a visible window.
  const double hide = median_ms([&] { (void)engine::hide_window(backend, state, window); },
                                [&] { (void)engine::restore_hidden_window(backend, state, window); });
  // A program's windows: one script call for all of them, beside one call per window.
  std::vector<engine::WindowHandle> all;
  for (const auto& info : listed) all.push_back(*engine::parse_window_id(info.id));
  const auto show_all = [&] {
    for (const auto each : all) backend.show_window(each, engine::ShowCommand::restore);
  };
  // Hides the windows with one call each, to compare with the single call for all that follows.
  // The untimed `show_all` lets both start from visible windows.
  const double hide_each = median_ms(
      [&] {
        for (const auto each : all) backend.show_window(each, engine::ShowCommand::hide);
      },
      show_all);
  const double hide_all = median_ms([&] { backend.hide_windows(all); }, show_all);
  const double hide_call = median_ms([&] { backend.show_window(window, engine::ShowCommand::hide); },
                                     [&] { backend.show_window(window, engine::ShowCommand::restore); });
  // The first run finds the window already shown by the measurement above; the other 29 find it
  // hidden.
  const double show_call = median_ms([&] { backend.show_window(window, engine::ShowCommand::restore); },
                                     [&] { backend.show_window(window, engine::ShowCommand::hide); });
  // The last `between` left the window hidden, and `state` was not given these direct calls, so
  // the window is shown here.
  backend.show_window(window, engine::ShowCommand::restore);
  std::printf("KWin script round trip (median of 30): %.2f ms\n", round_trip);
  // The ratio sets each cost against the bare script call: a 6 ms listing with a 2 ms round trip
  // prints as 3.0 round trips.
  std::printf("list %zu windows (engine, median of 30): %.2f ms = %.1f round trips\n", listed.size(), list,
              list / round_trip);
  std::printf("hide one window (engine, median of 30): %.2f ms = %.1f round trips\n", hide, hide / round_trip);
  std::printf("hide one window (backend: one script call, median of 30): %.2f ms = %.1f round trips\n", hide_call,
              hide_call / round_trip);
  std::printf("show one window (backend: one script call, median of 30): %.2f ms = %.1f round trips\n", show_call,
              show_call / round_trip);
  std::printf("hide %zu windows, one call each (median of 30): %.2f ms = %.1f round trips\n", all.size(), hide_each,
              hide_each / round_trip);
  std::printf("hide %zu windows in one call (median of 30): %.2f ms = %.1f round trips\n", all.size(), hide_all,
              hide_all / round_trip);
  engine::restore_all(backend, state);
  return 0;
}

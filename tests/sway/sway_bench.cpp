// Listing and hiding through the sway backend beside `swaymsg -t get_tree`, on the sway
// named by $SWAYSOCK (tests/sway/bench_sway.py starts one with its windows). Prints
// medians; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/backends/sway/sway_backend.hpp"
#include "engine/engine.hpp"
#include "engine/window_id.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 30;

// Calls `run` 30 times and times each call by itself on the steady clock, which does not jump when
// the wall time is set.
template <class F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  // With 30 sorted times this is index 15, the sixteenth smallest: the upper of the two middle
  // values, not their mean.
  return times[times.size() / 2];
}

}  // namespace

int main() {
  using namespace tarnly::engine;
  const std::string socket = sway::socket_path();
  if (socket.empty()) {
    std::fprintf(stderr, "sway_bench: SWAYSOCK is not set\n");
    return 2;
  }
  sway::SwayBackend backend(socket);
  WindowChanges state;
  const auto windows = enumerate_windows(backend);
  if (windows.empty()) {
    std::fprintf(stderr, "sway_bench: no windows to list\n");
    return 2;
  }
  const auto target = parse_window_id(windows.front().id);
  const std::string swaymsg = "swaymsg -s '" + socket + "' -t get_tree >/dev/null";

  const double list = median_ms([&] { (void)enumerate_windows(backend); });
  // std::system goes through a shell, so this figure holds the start of a shell and of swaymsg as
  // well as the request itself.
  const double tree = median_ms([&] { (void)std::system(swaymsg.c_str()); });
  // Read after both listings are timed, so that the difference below counts the requests of hiding
  // and showing alone. Divided by the 30 runs, it is the number for one hide with its show.
  const auto before = backend.requests();
  std::vector<double> hides;
  // The outer timing covers hide and show together, the inner one the hide alone. Showing the
  // window ends each run, so that the next hide starts from a shown window again.
  const double shows = median_ms([&] {
    const auto started = Clock::now();
    (void)hide_window(backend, state, *target);
    hides.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    (void)restore_hidden_window(backend, state, *target);
  });
  std::sort(hides.begin(), hides.end());
  const double hide = hides[hides.size() / 2];
  const double requests = static_cast<double>(backend.requests() - before) / runs;
  std::printf("windows listed: %zu\n", windows.size());
  std::printf("list_windows (engine):        %8.2f ms median of %d\n", list, runs);
  std::printf("swaymsg -t get_tree (process): %8.2f ms median of %d\n", tree, runs);
  std::printf("hide one window (engine):      %8.2f ms median of %d\n", hide, runs);
  std::printf("hide + show one window:        %8.2f ms median of %d, %.1f IPC requests\n", shows, runs, requests);
  return 0;
}

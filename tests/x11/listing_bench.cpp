// Lists 10, 100 and 500 windows with the engine over the X11 backend and with
// `wmctrl -lp` on the same desktop, and prints the time ratios. The engine's listing
// also reads each window's state and its program's path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client_process.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"

namespace {

using tarnly::testing::Process;
using tarnly::testing::XSession;
using tarnly::x11_testing::TestClient;
using Clock = std::chrono::steady_clock;

// An odd number, so the median is a real middle sample: index 7 of 0 to 14.
constexpr int rounds = 15;

// Calls `run` one after another and sorts the times, so a single slow round does not shift the
// result. What `run` writes to outer variables is left from the last round.
template <class Run>
double median_ms(Run&& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  XSession desktop({.window_manager = true, .compositor = false});
  const auto backend = tarnly::engine::x11::make_backend_for_display(desktop.display().c_str());
  // wmctrl's time includes starting a process; `wmctrl -m` (no listing) shows that share.
  const double startup = median_ms([&] {
    // Started, read and torn down inside the timed call exactly like the listing below, so that
    // the two times can be subtracted.
    Process process({"/usr/bin/wmctrl", "-m"}, desktop.environment(), true);
    while (process.read_line()) {
    }
  });
  std::printf("wmctrl -m (process start, no listing): %.2f ms\n", startup);
  std::printf("%8s %14s %14s %8s %22s\n", "windows", "engine ms", "wmctrl -lp ms", "ratio", "ratio without start");
  for (const int count : {10, 100, 500}) {
    // One description repeated `count` times: all windows belong to one process and share its
    // program path.
    TestClient client(
        desktop, {"--window", "--title", "Bench window", "--geometry", "0,0,40,30", "--count", std::to_string(count)});
    const bool managed = tarnly::x11_testing::eventually(
        [&] { return desktop.client_list().size() >= static_cast<std::size_t>(count); }, std::chrono::seconds(20));
    if (!managed) {
      std::fprintf(stderr, "the window manager did not manage %d windows (%zu managed, client has %zu, alive %d)\n",
                   count, desktop.client_list().size(), client.windows().size(), client.alive());
      return 1;
    }
    std::size_t listed = 0;
    std::size_t wmctrl_lines = 0;
    const double engine = median_ms([&] { listed = tarnly::engine::enumerate_windows(*backend).size(); });
    const double wmctrl = median_ms([&] {
      Process process({"/usr/bin/wmctrl", "-lp"}, desktop.environment(), true);
      // Reset in each round; otherwise 15 rounds over 10 windows would add up to 150 lines and
      // hide a short listing.
      wmctrl_lines = 0;
      while (process.read_line()) ++wmctrl_lines;
    });
    // A listing that missed windows would make the ratio meaningless. More than `count` is
    // accepted.
    if (listed < static_cast<std::size_t>(count) || wmctrl_lines < static_cast<std::size_t>(count)) {
      std::fprintf(stderr, "listed %zu, wmctrl %zu of %d windows\n", listed, wmctrl_lines, count);
      return 1;
    }
    // Below 1 the engine is faster. With 2 ms for the engine, 5 ms for wmctrl and 3 ms of start,
    // the columns show 0.400x and 1.000x. The floor of 0.01 ms keeps the divisor positive when
    // noise makes the listing look as quick as the bare start.
    std::printf("%8d %14.2f %14.2f %7.3fx %21.3fx\n", count, engine, wmctrl, engine / wmctrl,
                engine / std::max(wmctrl - startup, 0.01));
    // Shows each row as soon as it is measured, even when the output goes to a pipe and is
    // buffered.
    std::fflush(stdout);
  }
  return 0;
}

// Benchmark, not a test: from asking a program for a new window to its program's rule
// being on it (the opacity property set), 30 times; prints the median and the slowest.
// Goal: a median of 20 ms or less. The new window is heard as in the app, through the
// backend's watch of the client list; the time includes the client mapping its window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_process.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/text.hpp"

using namespace tarnly;
using namespace std::chrono_literals;

int main() {
  tarnly::testing::XSession desktop({.window_manager = true, .compositor = true});
  const auto backend = engine::x11::make_backend_for_display(desktop.display().c_str());
  engine::WindowChanges state;
  engine::RuleBook book;
  book.replace_all(
      {engine::ProgramRule{.program_path = text::to_lower(x11_testing::test_client_path()), .opacity = 60}});
  if (!backend->watch_new_windows(
          [&](engine::WindowHandle window) { engine::window_appeared(*backend, state, book, window); })) {
    std::fprintf(stderr, "the backend cannot watch for new windows\n");
    return 1;
  }
  x11_testing::TestClient client(desktop, {"--window", "--title", "Seed", "--unmapped"});

  constexpr int runs = 30;
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    client.request_open("Bench " + std::to_string(i));
    const xcb_window_t window = client.open_reply();
    // Read every millisecond: the reading's error stays far below the goal.
    const auto deadline = start + 10s;
    bool applied = false;
    while (!(applied = desktop.has_property(window, "_NET_WM_WINDOW_OPACITY")) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (!applied) {
      std::fprintf(stderr, "run %d: the rule did not arrive\n", i);
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  backend->stop_watching();
  engine::restore_all(*backend, state);
  std::sort(millis.begin(), millis.end());
  std::printf(
      "window mapped -> rule applied, %d runs: median %.1f ms, fastest %.1f ms, slowest %.1f ms (goal: median <= 20 "
      "ms)\n",
      runs, millis[runs / 2], millis.front(), millis.back());
  return 0;
}

// Benchmark, not a test: the X round trips and the time of the opacity operations on
// real windows (openbox and picom on Xvfb), for the engine call alone and for the whole
// command from the page (which also checks that windows can be controlled). Prints
// the medians of 20 windows. Goal: a first opacity change in at most 3 round trips.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client_process.hpp"
#include "commands/command_surface.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"
#include "engine/window_id.hpp"

namespace {

using namespace tarnly;
using Clock = std::chrono::steady_clock;

constexpr int windows = 20;

// Both vectors grow together in measure(): the same index belongs to the same operation.
struct Figures {
  std::vector<std::uint64_t> round_trips;
  std::vector<double> millis;
};

// Sorts its own copy. With 20 values it takes index 10, the upper of the two middle ones, without
// averaging, so round trips stay whole numbers.
template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  testing::XSession desktop({.window_manager = true, .compositor = true});
  // Twice the windows: the first 20 are for the engine calls, the last 20 are left untouched so
  // that the command also makes a first change on each.
  x11_testing::TestClient client(desktop, {"--window", "--title", "Bench window", "--geometry", "0,0,40,30", "--count",
                                           std::to_string(2 * windows)});
  if (!x11_testing::eventually([&] { return desktop.client_list().size() >= 2 * windows; })) {
    std::fprintf(stderr, "the window manager did not manage the bench windows\n");
    return 1;
  }
  engine::x11::X11Backend backend(desktop.display().c_str());
  engine::WindowChanges state;
  commands::CommandSurface surface(backend, state, nullptr);
  backend.count_round_trips();

  bool failed = false;
  // Counts the difference between two readings, so traffic from setup or earlier operations does
  // not matter. A failing operation is recorded too, but `failed` then keeps the whole table from
  // being printed.
  const auto measure = [&](Figures& figures, const std::function<bool()>& run) {
    const std::uint64_t before = backend.round_trips();
    const auto start = Clock::now();
    if (!run()) failed = true;
    figures.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    figures.round_trips.push_back(backend.round_trips() - before);
  };

  Figures first, again, restore, command_first;
  for (int i = 0; i < windows; ++i) {
    const engine::WindowHandle window = client.windows()[static_cast<std::size_t>(i)];
    measure(first, [&] { return engine::set_window_opacity(backend, state, window, 50).ok(); });
    // The order matters: this call needs the change made just before it, and the restore needs one
    // to undo. It asks for 70 rather than 50, so the value really differs.
    measure(again, [&] { return engine::set_window_opacity(backend, state, window, 70).ok(); });
    measure(restore, [&] { return engine::restore_window_opacity(backend, state, window).ok(); });
    // Run 0 takes window 20 and run 19 takes window 39.
    const engine::WindowHandle other = client.windows()[static_cast<std::size_t>(windows + i)];
    measure(command_first, [&] {
      // The id travels as text, as it does from the page; formatting it is part of the measured
      // time.
      return surface.dispatch("set_window_opacity", {{"id", engine::format_window_id(other)}, {"opacity", 50}}).ok();
    });
  }
  // Before the check, so that the windows are restored after a failure as well.
  engine::restore_all(backend, state);
  if (failed) {
    std::fprintf(stderr, "an opacity operation failed\n");
    return 1;
  }
  std::printf("%-40s %12s %10s\n", "operation (median of 20 windows)", "round trips", "ms");
  const auto row = [](const char* name, const Figures& figures) {
    // std::uint64_t is a different type on different platforms; the cast makes it match %llu.
    std::printf("%-40s %12llu %10.3f\n", name, static_cast<unsigned long long>(median(figures.round_trips)),
                median(figures.millis));
  };
  row("engine: first opacity change", first);
  row("engine: later opacity change", again);
  row("engine: restore opacity", restore);
  row("command: first opacity change", command_first);
  std::printf("goal: a first opacity change in the engine in at most 3 round trips\n");
  return 0;
}

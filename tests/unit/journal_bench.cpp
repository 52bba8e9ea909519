// What the undo journal adds to a command: the median time of a first change (which
// writes the journal durably) with the journal on disk and without it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "fake_desktop.hpp"

namespace {

using namespace tarnly;
using Clock = std::chrono::steady_clock;

double median_microseconds(bool on_disk, const std::filesystem::path& folder) {
  constexpr int commands = 200;
  testing::FakeDesktop desktop;
  engine::OpacityState state;
  if (on_disk) state.journal.attach(folder / "journal.json", {1, 1});
  std::vector<double> times;
  for (int i = 0; i < commands; ++i) {
    const auto window = desktop.add({.title = u"window"});
    const auto start = Clock::now();
    (void)engine::set_window_topmost(desktop, state, window, true);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + commands / 2, times.end());
  return times[commands / 2];
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tarnly-journal-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const double without = median_microseconds(false, folder);
  const double with = median_microseconds(true, folder);
  std::filesystem::remove_all(folder);
  std::printf("first change of a window, median of 200: %.1f us without the journal, %.1f us with it on disk "
              "(%s); the journal adds %.1f us\n",
              without, with, folder.parent_path().c_str(), with - without);
}

// What the undo journal adds to a command: the median time of a first change (which
// writes the journal) with the journal on disk and without it, and the flush to the disk
// that follows off the command's path.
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

// Rounds in one measurement, and so the number of samples behind each median.
constexpr int commands = 200;

double microseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes a copy because nth_element reorders it. With 200 samples the result is index 100, the
// upper of the two middle values. The list must not be empty.
double median(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

struct Medians {
  double command;
  double flush;
};

Medians measure(bool on_disk, const std::filesystem::path& folder) {
  testing::FakeDesktop desktop;
  engine::WindowChanges state;
  // Without this call the journal stays in memory, which is the baseline for comparison.
  if (on_disk) state.journal.attach(folder / "journal.json", {1, 1});
  std::vector<double> commands_taken;
  std::vector<double> flushes_taken;
  for (int i = 0; i < commands; ++i) {
    // A new window in each round makes the change a first one. Repeating it on the same window
    // would add no entry and so time something else.
    const auto window = desktop.add({.title = u"window"});
    const auto start = Clock::now();
    (void)engine::set_window_topmost(desktop, state, window, true);
    commands_taken.push_back(microseconds_since(start));
    const auto flushing = Clock::now();
    // Timed apart from the command. Waiting here also keeps one round's flush from running into
    // the next round's command.
    state.journal.flush();
    flushes_taken.push_back(microseconds_since(flushing));
  }
  return {median(commands_taken), median(flushes_taken)};
}

}  // namespace

int main() {
  // Clock ticks in the name keep separate runs out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tarnly-journal-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const Medians without = measure(false, folder);
  const Medians with = measure(true, folder);
  std::filesystem::remove_all(folder);
  std::printf(
      "first change of a window, median of %d: %.1f us without the journal, %.1f us with it on disk "
      "(%s); the journal adds %.1f us to the command\n",
      commands, without.command, with.command, folder.parent_path().c_str(), with.command - without.command);
  std::printf("the flush to the disk that follows off the command's path: median %.1f us\n", with.flush);
}

// The app's side of one run for the tests: it makes a window translucent and keeps it on
// top, hides another, says "changed" and its script's name, and waits. A line "quit" takes the orderly exit;
// the test may kill it instead.
//
//   tarnly_kwin_changer SCRIPT_FILE TITLE_TO_CHANGE TITLE_TO_HIDE
#include <iostream>
#include <string>

#include "commands/command_surface.hpp"
#include "engine/backends/kwin/kwin_backend.hpp"
#include "engine/engine.hpp"
#include "engine/window_id.hpp"

int main(int argc, char** argv) {
  using namespace tarnly;
  if (argc != 4) {
    std::cerr << "usage: tarnly_kwin_changer SCRIPT_FILE TITLE_TO_CHANGE TITLE_TO_HIDE\n";
    return 2;
  }
  engine::kwin::KwinBackend backend({.script_file = argv[1]});
  if (!backend.unavailable_reason().empty()) {
    std::cerr << backend.unavailable_reason() << '\n';
    return 1;
  }
  engine::WindowChanges state;
  commands::CommandSurface surface(backend, state, nullptr);
  const auto id_of = [&](const std::string& title) -> std::string {
    for (const auto& window : engine::enumerate_windows(backend))
      if (window.title == title) return window.id;
    return {};
  };
  const std::string changed = id_of(argv[2]);
  const std::string hidden = id_of(argv[3]);
  if (changed.empty() || hidden.empty()) {
    std::cerr << "the windows to change are not listed\n";
    return 1;
  }
  const bool ok = surface.dispatch("set_window_opacity", {{"id", changed}, {"opacity", 40}}).ok() &&
                  surface.dispatch("set_window_topmost", {{"id", changed}, {"topmost", true}}).ok() &&
                  surface.dispatch("hide_window", {{"id", hidden}}).ok();
  if (!ok) {
    std::cerr << "a change failed\n";
    return 1;
  }
  std::cout << "changed " << backend.plugin_name() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
  }
  engine::restore_all(backend, state);
  return 0;
}

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/messages.hpp"
#include "recovery/recovery.hpp"

#include "shells/gtk/app.hpp"

int main(int argc, char** argv) {
  // Decided before anything of the shell starts: no window, no single-instance claim.
  if (argc == 2 && std::string_view(argv[1]) == "--restore") return tarnly::recovery::restore_command();
  // The command line talks to the running app and ends; it never becomes the app.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (tarnly::cli::is_command_line(args)) {
    const auto channel = tarnly::cli::open_channel();
    return tarnly::cli::run(args, *channel, tarnly::cli::user_language(), std::cout, std::cerr);
  }
  const bool in_tray = argc == 2 && std::string_view(argv[1]) == "--tray";
  // The process ends here with the loop's exit code; exit() rather than a return keeps
  // the order the app was written for (its members go before static objects do).
  const int status = [in_tray] {
    tarnly::shell::App app(in_tray);
    return app.run();
  }();
  std::exit(status);
}

#include <cstdlib>
#include <string_view>

#include "recovery/recovery.hpp"

#include "shells/gtk/app.hpp"

int main(int argc, char** argv) {
  // Decided before anything of the shell starts: no window, no single-instance claim.
  if (argc == 2 && std::string_view(argv[1]) == "--restore") return tarnly::recovery::restore_command();
  // The process ends here with the loop's exit code; exit() rather than a return keeps
  // the order the app was written for (its members go before static objects do).
  const int status = [] {
    tarnly::shell::App app;
    return app.run();
  }();
  std::exit(status);
}

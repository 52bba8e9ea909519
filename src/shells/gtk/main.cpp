#include <cstdlib>

#include "shells/gtk/app.hpp"

int main() {
  // The process ends here with the loop's exit code; exit() rather than a return keeps
  // the order the app was written for (its members go before static objects do).
  const int status = [] {
    tarnly::shell::App app;
    return app.run();
  }();
  std::exit(status);
}

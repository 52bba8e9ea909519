#include <string_view>

#include "recovery/recovery.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // Decided before anything of the shell starts: no window, no single-instance claim.
  if (argc == 2 && std::string_view(argv[1]) == "--restore") return tarnly::recovery::restore_command();
  tarnly::run();
}

// Another program that takes the app's bus name: `cli_bus_holder ADDRESS NAME`.
#include <unistd.h>

#include "bus_holder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tarnly::cli::testing::hold_name(argv[1], argv[2]);
}

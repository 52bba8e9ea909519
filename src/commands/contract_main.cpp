// Writes the page⇄host contract (commands/contract.hpp) as JSON to the file named, or to
// standard output. Run by the build.
#include <fstream>
#include <iostream>

#include "commands/contract.hpp"

int main(int argc, char** argv) {
  const std::string text = tarnly::commands::contract().dump(2) + "\n";
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}

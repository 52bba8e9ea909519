// Hostile downloads through installer recognition, zip archives included. Input: the
// downloaded bytes. (Only signed files get here in the product; the reader must still
// never misbehave on any bytes.)
#include <cstddef>
#include <cstdint>
#include <span>

#include "updater/installer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  (void)tarnly::updater::recognise_installer(file, "windows");
  (void)tarnly::updater::recognise_installer(file, "linux");
  return 0;
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnly::updater::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
};

// A minimal zip archive (local headers, central directory, end record), stored or deflated.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

}  // namespace tarnly::updater::testing

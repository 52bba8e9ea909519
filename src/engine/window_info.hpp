#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnly::engine {

// The record of one foreign window, as listed or as captured when it was hidden.
struct WindowInfo {
  std::string id;
  std::string title;
  std::uint32_t process_id = 0;
  std::string program_path;  // lower case; empty when unreadable
  bool is_topmost = false;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Members in the order the page documents: id, title, process_id, program_path, is_topmost.
nlohmann::ordered_json to_json(const WindowInfo& info);

}  // namespace tarnly::engine

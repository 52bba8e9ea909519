/*
 * Turns one window record into a JSON object.
 */
#include "engine/window_info.hpp"

namespace tarnly::engine {

nlohmann::ordered_json to_json(const WindowInfo& info) {
  // ordered_json keeps insertion order, so these assignments fix the member order.
  nlohmann::ordered_json record;
  record["id"] = info.id;
  record["title"] = info.title;
  record["process_id"] = info.process_id;
  record["program_path"] = info.program_path;
  record["is_topmost"] = info.is_topmost;
  return record;
}

}  // namespace tarnly::engine

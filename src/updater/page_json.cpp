/*
 * Builds the JSON objects for an update offer and for the start, progress and end of a download.
 */
#include "updater/page_json.hpp"

namespace tarnly::updater {

nlohmann::json offer_json(const Offer& offer, std::uint32_t rid) {
  nlohmann::json json{{"rid", rid}, {"version", offer.version}, {"currentVersion", offer.current_version}};
  if (offer.body) json["body"] = *offer.body;
  if (offer.date) json["date"] = *offer.date;
  json["rawJson"] = offer.raw_json;
  return json;
}

nlohmann::json started_event_json(std::optional<std::uint64_t> content_length) {
  // The doubled braces matter: a list of name and value pairs becomes an object, while single
  // braces would make "data" a two-element array.
  return {{"event", "Started"},
          {"data", {{"contentLength", content_length ? nlohmann::json(*content_length) : nlohmann::json(nullptr)}}}};
}

nlohmann::json progress_event_json(std::size_t chunk_length) {
  return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}

nlohmann::json finished_event_json() { return {{"event", "Finished"}}; }

}  // namespace tarnly::updater

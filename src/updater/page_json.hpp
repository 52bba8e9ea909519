#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "updater/updater.hpp"

// The updater's values in the form the page receives them through the bridge.
namespace tarnly::updater {

// {"rid", "version", "currentVersion", "body"?, "date"?, "rawJson"}; absent notes and date
// are left out rather than sent as null.
nlohmann::json offer_json(const Offer& offer, std::uint32_t rid);

// {"event": "Started", "data": {"contentLength": n | null}}
nlohmann::json started_event_json(std::optional<std::uint64_t> content_length);
// {"event": "Progress", "data": {"chunkLength": n}}
nlohmann::json progress_event_json(std::size_t chunk_length);
// {"event": "Finished"}
nlohmann::json finished_event_json();

}  // namespace tarnly::updater

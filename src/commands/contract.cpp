/*
 * Gathers the rows of the command surface, the host services and the two failure lists into one
 * ordered JSON object with the arrays calls and failures. Rows of calls go through add_rows, which
 * has arguments() parse their compact argument text into objects. Nothing is kept between calls,
 * so contract() rebuilds the whole object each time, and rows come out in the order in which the
 * tables are added.
 */
#include "commands/contract.hpp"

#include <string_view>
#include <vector>

#include "commands/command_surface.hpp"
#include "engine/errors.hpp"
#include "host/app_info_service.hpp"
#include "host/failure_codes.hpp"
#include "host/hotkey_service.hpp"
#include "host/session_service.hpp"
#include "host/updater_service.hpp"
#include "host/window_title_service.hpp"

namespace tarnly::commands {
namespace {

using nlohmann::ordered_json;

// "id:text opacityMode:opacity_mode?" -> [{name, kind, optional}, …]
ordered_json arguments(std::string_view spec) {
  // Starts as an array, so a call without arguments gives [] and not null.
  auto list = ordered_json::array();
  while (!spec.empty()) {
    const auto space = spec.find(' ');
    std::string_view word = spec.substr(0, space);
    spec = space == std::string_view::npos ? std::string_view() : spec.substr(space + 1);
    // Two spaces in a row leave an empty word, which is no argument.
    if (word.empty()) continue;
    // The mark comes off before the colon is looked for, so it never ends up in the kind.
    const bool optional = word.ends_with('?');
    if (optional) word.remove_suffix(1);
    const auto colon = word.find(':');
    // A word without a colon is all name: "id?" gives name id, kind any, optional true.
    list.push_back({{"name", word.substr(0, colon)},
                    {"kind", colon == std::string_view::npos ? std::string_view("any") : word.substr(colon + 1)},
                    {"optional", optional}});
  }
  return list;
}

void add_rows(ordered_json& list, const std::vector<host::CallRow>& rows) {
  for (const auto& row : rows)
    list.push_back({{"name", row.name}, {"args", arguments(row.args)}, {"result", row.result}});
}

}  // namespace

ordered_json contract() {
  ordered_json out;
  auto calls = ordered_json::array();
  add_rows(calls, CommandSurface::rows());
  add_rows(calls, host::call_rows(host::AppInfoService::operations));
  add_rows(calls, host::call_rows(host::WindowTitleService::operations));
  add_rows(calls, host::call_rows(host::SessionService::operations));
  add_rows(calls, host::call_rows(host::HotkeyService::operations));
  add_rows(calls, host::call_rows(host::UpdaterService::operations));
  out["calls"] = std::move(calls);
  auto failures = ordered_json::array();
  for (const auto& row : engine::error_rows()) failures.push_back({{"code", row.code}, {"sentence", row.sentence}});
  for (const auto& row : host::codes::rows) failures.push_back({{"code", row.code}, {"meaning", row.meaning}});
  out["failures"] = std::move(failures);
  return out;
}

}  // namespace tarnly::commands

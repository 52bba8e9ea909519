#pragma once

#include <string_view>

namespace tarnly::engine::kwin {

// The script KWin runs for the backend (bridge_script.js), with %…% marks for the values
// of one run.
extern const std::string_view bridge_script_text;

}  // namespace tarnly::engine::kwin

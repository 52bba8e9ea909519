#pragma once

// A window as the compositor-side helpers (the KWin script, the GNOME Shell extension)
// report it: a JSON object with the handle `h`, `pid`, caption `cap`, minimised `min`,
// hidden by us `hid`, kept `above`, and `app` (a normal application window).

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/text.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine::compositor_facts {

inline std::uint32_t pid_of(const nlohmann::json& facts) {
  const auto pid = facts.value("pid", std::int64_t{0});
  return pid > 0 && pid <= std::int64_t{std::numeric_limits<std::uint32_t>::max()} ? static_cast<std::uint32_t>(pid)
                                                                                   : 0;
}

inline bool visible_of(const nlohmann::json& facts) { return !facts.value("min", false) && !facts.value("hid", false); }

inline std::u16string title_of(const nlohmann::json& facts) {
  return text::utf8_to_utf16(facts.value("cap", std::string()));
}

// The top-level windows of a list answer; anything but an object in it is skipped.
inline std::vector<WindowFacts> top_level_windows(const nlohmann::json& answer) {
  std::vector<WindowFacts> windows;
  if (!answer.is_array()) return windows;
  for (const nlohmann::json& facts : answer) {
    if (!facts.is_object()) continue;
    WindowFacts window;
    window.handle = facts.value("h", WindowHandle{0});
    window.visible = visible_of(facts);
    if (window.visible) {
      window.title = title_of(facts);
      window.process_id = pid_of(facts);
      window.topmost = facts.value("above", false);
      window.application = facts.value("app", false);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

}  // namespace tarnly::engine::compositor_facts

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/window_backend.hpp"
#include "engine/window_changes.hpp"

// Rules per program: what every window of one program gets as soon as it is seen.
namespace tarnly::engine {

inline constexpr std::uint32_t rule_opacity_min = 20;
inline constexpr std::uint32_t rule_opacity_max = 100;

struct ProgramRule {
  std::string program_path;              // lower case, never empty
  std::optional<std::uint32_t> opacity;  // percent, rule_opacity_min..rule_opacity_max
  std::optional<bool> topmost;
  std::optional<bool> click_through;
  OpacityMode opacity_mode = OpacityMode::fixed;  // with the others, at least one is set

  // Whether the rule asks anything of a window.
  [[nodiscard]] bool sets_something() const {
    return opacity || topmost || click_through || opacity_mode != OpacityMode::fixed;
  }

  friend bool operator==(const ProgramRule&, const ProgramRule&) = default;
};

// {programPath, opacity, topmost, clickThrough, opacityMode}, null for an unset choice.
nlohmann::ordered_json to_json(const ProgramRule& rule);

// The rules in force, one per program path. Safe from any thread.
class RuleBook {
 public:
  std::optional<ProgramRule> find(std::string_view program_path) const;
  // Sorted by path.
  std::vector<ProgramRule> list() const;
  void replace_all(const std::vector<ProgramRule>& rules);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ProgramRule, std::less<>> rules_;
};

// Gives `window` what its program's rule asks, through the ordinary opacity,
// always-on-top and click-through operations (so it is recorded, undone at exit and restorable).
// Failures are ignored: a window may close or refuse at any moment.
void apply_rule(WindowBackend& backend, WindowChanges& state, const ProgramRule& rule, WindowHandle window);

// Applies `rule` to every listed window of its program; answers how many it reached.
std::uint32_t apply_rule_to_open_windows(WindowBackend& backend, WindowChanges& state, const ProgramRule& rule);

// Applies every rule to the open windows of its program (at start).
void apply_rules_to_open_windows(WindowBackend& backend, WindowChanges& state, const RuleBook& rules);

// A new top-level window appeared: hidden at once when its program is hidden as a
// whole, then given its program's rule. Windows of this process, of no readable
// program and windows already gone are left alone.
void window_appeared(WindowBackend& backend, WindowChanges& state, const RuleBook& rules, WindowHandle window);

}  // namespace tarnly::engine

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/opacity_state.hpp"
#include "engine/rules_store.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::commands {

// What a command answers: a JSON result, or one error text.
struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;
  std::string error;

  static Answer success(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
  static Answer failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// The tray's side of set_tray_locale, provided by the shell.
class TrayLabels {
 public:
  TrayLabels() = default;
  TrayLabels(const TrayLabels&) = delete;
  TrayLabels& operator=(const TrayLabels&) = delete;
  virtual ~TrayLabels() = default;

  // Replaces the menu texts and the tooltip; an error text when it could not.
  virtual std::optional<std::string> relabel(const std::string& show_label, const std::string& quit_label,
                                             const std::string& tooltip) = 0;
};

inline constexpr std::array<std::string_view, 13> command_names{
    "list_windows",         "set_window_opacity",  "restore_window_opacity", "list_hidden_windows",
    "set_window_topmost",   "hide_window",         "restore_hidden_window",  "hide_program_windows",
    "show_program_windows", "set_tray_locale",     "set_program_rule",       "list_program_rules",
    "remove_program_rule",
};

// The ten page-to-host commands as JSON in, JSON out. Arguments are decoded by name
// before a command runs; every call answers exactly once. Safe to call from any
// thread: the engine serialises on its registry locks.
class CommandSurface {
 public:
  // `tray` may be null while the shell has no tray (set_tray_locale then fails);
  // `rules` may be null where no rules are kept (the rule commands then fail).
  CommandSurface(engine::WindowBackend& backend, engine::OpacityState& state, TrayLabels* tray,
                 engine::RulesStore* rules = nullptr)
      : backend_(backend), state_(state), tray_(tray), rules_(rules) {}

  [[nodiscard]] static bool handles(std::string_view command);

  // `args` is the call's argument object (null counts as no arguments).
  Answer dispatch(std::string_view command, const nlohmann::json& args);

 private:
  engine::WindowBackend& backend_;
  engine::OpacityState& state_;
  TrayLabels* tray_;
  engine::RulesStore* rules_;
};

}  // namespace tarnly::commands

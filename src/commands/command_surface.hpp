#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/counted_text.hpp"
#include "common/result.hpp"
#include "engine/rules_store.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_changes.hpp"
#include "host/calls.hpp"

namespace tarnly::commands {

using host::Answer;

// The tray's side of set_tray_locale, provided by the shell.
class TrayLabels {
 public:
  TrayLabels() = default;
  TrayLabels(const TrayLabels&) = delete;
  TrayLabels& operator=(const TrayLabels&) = delete;
  virtual ~TrayLabels() = default;

  // Replaces the menu texts and the tooltip, or fails with the text the page shows.
  virtual Result<Done> relabel(const std::string& show_label, const std::string& quit_label,
                               const std::string& tooltip) = 0;
  // The texts of the menu's click-through line, shown while windows are click-through.
  virtual void set_click_through_texts(CountedText texts) { (void)texts; }
  // The texts of the line that puts every window back, and of the line that stands for
  // the hidden windows the menu has no room for (counted).
  virtual void set_entry_texts(std::string restore_all_label, CountedText hidden_more) {
    (void)restore_all_label;
    (void)hidden_more;
  }
};

// What the commands act on.
struct CommandContext {
  engine::WindowBackend& backend;
  engine::WindowChanges& state;
  TrayLabels* tray;           // null while the shell has no tray (set_tray_locale then fails)
  engine::RulesStore* rules;  // null where no rules are kept (the rule commands then fail)
};

// The page-to-host commands as JSON in, JSON out. Arguments are decoded by name
// before a command runs; every call answers exactly once. Safe to call from any
// thread: the engine serialises on its registry locks.
class CommandSurface {
 public:
  CommandSurface(engine::WindowBackend& backend, engine::WindowChanges& state, TrayLabels* tray,
                 engine::RulesStore* rules = nullptr)
      : context_{backend, state, tray, rules} {}

  // The command names, in the table's order.
  [[nodiscard]] static std::vector<std::string_view> names();
  [[nodiscard]] static bool handles(std::string_view command);
  // The table's rows with their arguments and result kinds, for the contract file.
  [[nodiscard]] static std::vector<host::CallRow> rows();

  // `args` is the call's argument object (null counts as no arguments).
  Answer dispatch(std::string_view command, const nlohmann::json& args);

 private:
  CommandContext context_;
};

}  // namespace tarnly::commands

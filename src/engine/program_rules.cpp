/*
 * Holds the rules in a map by program path and applies them to windows through the ordinary
 * set_window operations. RuleBook hands out copies, so its lock is not held while windows are
 * being changed. Windows are reached from a listing of the open ones or singly as they appear, and
 * both ways end in apply_rule. Paths are compared exactly, so a rule's path must be spelled just
 * as the engine reports the program's.
 */
#include "engine/program_rules.hpp"

#include "engine/engine.hpp"

namespace tarnly::engine {

nlohmann::ordered_json to_json(const ProgramRule& rule) {
  nlohmann::ordered_json out;
  out["programPath"] = rule.program_path;
  // The key is written even when the choice is unset, with null as its value.
  out["opacity"] = rule.opacity ? nlohmann::ordered_json(*rule.opacity) : nlohmann::ordered_json(nullptr);
  out["topmost"] = rule.topmost ? nlohmann::ordered_json(*rule.topmost) : nlohmann::ordered_json(nullptr);
  out["clickThrough"] =
      rule.click_through ? nlohmann::ordered_json(*rule.click_through) : nlohmann::ordered_json(nullptr);
  out["opacityMode"] = to_string(rule.opacity_mode);
  return out;
}

std::optional<ProgramRule> RuleBook::find(std::string_view program_path) const {
  const std::lock_guard lock(mutex_);
  // The map's std::less<> lets a string_view be looked up without building a string.
  const auto found = rules_.find(program_path);
  if (found == rules_.end()) return std::nullopt;
  return found->second;
}

std::vector<ProgramRule> RuleBook::list() const {
  const std::lock_guard lock(mutex_);
  std::vector<ProgramRule> out;
  out.reserve(rules_.size());
  for (const auto& entry : rules_) out.push_back(entry.second);
  return out;
}

void RuleBook::replace_all(const std::vector<ProgramRule>& rules) {
  // Built before the lock is taken, then moved in at once, so a reader finds the old set or the
  // new one. Of two rules for one path the last one wins here.
  std::map<std::string, ProgramRule, std::less<>> next;
  for (const ProgramRule& rule : rules) next.insert_or_assign(rule.program_path, rule);
  const std::lock_guard lock(mutex_);
  rules_ = std::move(next);
}

void apply_rule(WindowBackend& backend, WindowChanges& state, const ProgramRule& rule, WindowHandle window) {
  // Each step is tried whatever became of the one before. A rule that sets just topmost skips both
  // opacity calls, so a mode already in place stays.
  if (rule.opacity) (void)set_window_opacity(backend, state, window, *rule.opacity);
  // A rule that sets the opacity sets how it shows too (fixed takes a changed mode back).
  if (rule.opacity || rule.opacity_mode != OpacityMode::fixed)
    (void)set_window_opacity_mode(backend, state, window, rule.opacity_mode);
  if (rule.topmost) (void)set_window_topmost(backend, state, window, *rule.topmost);
  if (rule.click_through) (void)set_window_click_through(backend, state, window, *rule.click_through);
}

std::uint32_t apply_rule_to_open_windows(WindowBackend& backend, WindowChanges& state, const ProgramRule& rule) {
  std::uint32_t reached = 0;
  for (const WindowInfo& info : enumerate_windows(backend)) {
    // The empty check comes first, so a window without a known path is not matched even by a rule
    // whose path is empty.
    if (info.program_path.empty() || info.program_path != rule.program_path) continue;
    const auto window = parse_window_id(info.id);
    if (!window) continue;
    apply_rule(backend, state, rule, *window);
    // Counts the windows handed to apply_rule, which does not report whether its steps succeeded.
    ++reached;
  }
  return reached;
}

void apply_rules_to_open_windows(WindowBackend& backend, WindowChanges& state, const RuleBook& rules) {
  // This copy just spares the listing when there are no rules. The loop asks the book again for
  // each window, so a rule replaced meanwhile applies in its newer form.
  const std::vector<ProgramRule> all = rules.list();
  if (all.empty()) return;
  for (const WindowInfo& info : enumerate_windows(backend)) {
    if (info.program_path.empty()) continue;
    const auto rule = rules.find(info.program_path);
    const auto window = parse_window_id(info.id);
    if (rule && window) apply_rule(backend, state, *rule, *window);
  }
}

void window_appeared(WindowBackend& backend, WindowChanges& state, const RuleBook& rules, WindowHandle window) {
  if (!backend.is_window(window) || !backend.is_window_visible(window)) return;
  const std::uint32_t process_id = backend.window_process_id(window);
  // A process id of 0 is taken as no process; this process's own windows get neither hiding nor
  // rule.
  if (process_id == 0 || process_id == backend.current_process_id()) return;
  const std::string program = process_image_path(backend, process_id);
  if (program.empty()) return;

  const auto hidden =
      state.hidden_programs.locked([&](auto& programs) -> Result<bool> { return programs.contains(program); });
  // Hidden first, so the window does not linger on screen while the rule is applied;
  // hide_window records it so that showing the program shows it too.
  if (hidden.ok() && hidden.value()) (void)hide_window(backend, state, window);
  // Runs whether or not the window was hidden above, so a hidden window is given its rule too.
  if (const auto rule = rules.find(program)) apply_rule(backend, state, *rule, window);
}

}  // namespace tarnly::engine

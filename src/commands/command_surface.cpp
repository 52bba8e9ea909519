#include "commands/command_surface.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/text.hpp"
#include "host/failure_codes.hpp"

namespace tarnly::commands {
namespace {

using engine::EngineError;
using engine::WindowHandle;
using host::Arguments;

Answer answer(const Result<Done>& outcome) {
  if (!outcome) return outcome.failure();
  return nullptr;
}

Answer answer(const Result<std::uint32_t>& outcome) {
  if (!outcome) return outcome.failure();
  return *outcome;
}

Answer answer(const std::vector<engine::WindowInfo>& windows) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& window : windows) list.push_back(engine::to_json(window));
  return list;
}

Answer answer(const Result<std::vector<engine::WindowInfo>>& outcome) {
  if (!outcome) return outcome.failure();
  return answer(*outcome);
}

// Every command but set_tray_locale acts on foreign windows: after its arguments are
// decoded, it is refused plainly when this session gives no control over them.
Result<Done> windows_available(const CommandContext& c) {
  if (std::string reason = c.backend.abilities().unavailable_reason; !reason.empty())
    return Failure{std::move(reason), host::codes::windows_unavailable};
  return Done{};
}

// Runs `act` on the parsed id; an unparsable id answers the invalid-id sentence before
// anything is touched.
template <class Act>
Answer with_window(const CommandContext& c, const std::string& id, Act&& act) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  const auto window = engine::parse_window_id(id);
  if (!window) return engine::failure(EngineError::invalid_window_id);
  return answer(std::forward<Act>(act)(*window));
}

// Exactly {id, title, process_id, program_path, is_topmost} per window, in this order:
// callers rely on the record's shape (the opacity modes have their own command).
Answer list_windows(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::enumerate_windows(c.backend));
}

// The opacity mode of every listed window, {id: mode}.
Answer list_opacity_modes(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  auto modes = nlohmann::ordered_json::object();
  for (const auto& window : engine::enumerate_windows(c.backend)) {
    const auto handle = engine::parse_window_id(window.id);
    modes[window.id] =
        engine::to_string(handle ? engine::opacity_mode_of(c.state, *handle) : engine::OpacityMode::fixed);
  }
  return modes;
}

Answer set_window_opacity(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  const auto opacity = in.byte("opacity");
  if (!opacity) return opacity.failure();
  return with_window(c, *id,
                     [&](WindowHandle w) { return engine::set_window_opacity(c.backend, c.state, w, *opacity); });
}

Answer restore_window_opacity(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  return with_window(c, *id, [&](WindowHandle w) { return engine::restore_window_opacity(c.backend, c.state, w); });
}

Answer list_hidden_windows(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::list_hidden_windows(c.backend, c.state));
}

Answer set_window_topmost(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  const auto topmost = in.flag("topmost");
  if (!topmost) return topmost.failure();
  return with_window(c, *id,
                     [&](WindowHandle w) { return engine::set_window_topmost(c.backend, c.state, w, *topmost); });
}

Answer hide_window(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  return with_window(c, *id, [&](WindowHandle w) { return engine::hide_window(c.backend, c.state, w); });
}

Answer restore_hidden_window(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  return with_window(c, *id, [&](WindowHandle w) { return engine::restore_hidden_window(c.backend, c.state, w); });
}

Answer hide_program_windows(CommandContext& c, const Arguments& in) {
  const auto path = in.text("programPath");
  if (!path) return path.failure();
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::hide_program_windows(c.backend, c.state, *path));
}

Answer show_program_windows(CommandContext& c, const Arguments& in) {
  const auto path = in.text("programPath");
  if (!path) return path.failure();
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::show_program_windows(c.backend, c.state, *path));
}

Answer set_tray_locale(CommandContext& c, const Arguments& in) {
  const auto show = in.text("showLabel");
  if (!show) return show.failure();
  const auto quit = in.text("quitLabel");
  if (!quit) return quit.failure();
  const auto tooltip = in.text("tooltip");
  if (!tooltip) return tooltip.failure();
  // The click-through line's forms come with the language that picks among them; a
  // page that sends none keeps the line as it was.
  std::optional<CountedText> click_through;
  if (in.has("clickThroughForms") || in.has("language")) {
    const auto language = in.text("language");
    if (!language) return language.failure();
    auto forms = in.texts_by_name("clickThroughForms");
    if (!forms) return forms.failure();
    click_through = CountedText{*language, std::move(*forms)};
  }
  // The put-back line and the hidden windows' "more" line come together; a page from
  // before them sends neither and keeps the tray's own.
  std::optional<std::pair<std::string, CountedText>> entry_texts;
  if (in.has("restoreAllLabel") || in.has("hiddenMoreForms")) {
    const auto restore_all = in.text("restoreAllLabel");
    if (!restore_all) return restore_all.failure();
    const auto language = in.text("language");
    if (!language) return language.failure();
    auto forms = in.texts_by_name("hiddenMoreForms");
    if (!forms) return forms.failure();
    entry_texts.emplace(*restore_all, CountedText{*language, std::move(*forms)});
  }
  if (c.tray == nullptr) return engine::failure(EngineError::tray_unavailable);
  if (click_through) c.tray->set_click_through_texts(std::move(*click_through));
  if (entry_texts) c.tray->set_entry_texts(std::move(entry_texts->first), std::move(entry_texts->second));
  return answer(c.tray->relabel(*show, *quit, *tooltip));
}

Answer set_window_click_through(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  const auto click_through = in.flag("clickThrough");
  if (!click_through) return click_through.failure();
  return with_window(
      c, *id, [&](WindowHandle w) { return engine::set_window_click_through(c.backend, c.state, w, *click_through); });
}

Answer list_click_through_windows(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::list_click_through_windows(c.backend, c.state));
}

// Answers how many windows take their clicks again.
Answer clear_click_through(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  return answer(engine::clear_click_through(c.backend, c.state));
}

// An opacity mode by its name, or the argument's refusal.
Result<engine::OpacityMode> opacity_mode_argument(const Arguments& in, const char* name) {
  const auto text = in.text(name);
  if (!text) return text.failure();
  const auto mode = engine::parse_opacity_mode(*text);
  if (!mode) return in.wrong(name, "expected \"fixed\", \"pointer\" or \"active\", got \"" + *text + "\"");
  return *mode;
}

Answer set_window_opacity_mode(CommandContext& c, const Arguments& in) {
  const auto id = in.text("id");
  if (!id) return id.failure();
  const auto mode = opacity_mode_argument(in, "mode");
  if (!mode) return mode.failure();
  return with_window(c, *id,
                     [&](WindowHandle w) { return engine::set_window_opacity_mode(c.backend, c.state, w, *mode); });
}

// What this desktop lets the tool do, so the page offers only what works and explains
// the rest; asked once by the page. Nothing is offered while the session gives no control.
Answer abilities(CommandContext& c, const Arguments&) {
  const engine::Abilities can = c.backend.abilities();
  const bool usable = can.available();
  return nlohmann::ordered_json{
      {"unavailable_reason", can.unavailable_reason},
      {"needs_extension", can.needs_extension},
      {"on_top", can.on_top == engine::OnTop::floating_sticky ? "floating_sticky" : "above"},
      {"opacity_visible", can.opacity_visible},
      {"click_through", usable && can.click_through},
      {"follow_pointer", usable && can.follow_pointer},
      {"follow_active", usable && can.follow_active},
  };
}

// The window with the keyboard focus, as list_windows describes a window: the command
// line's `--active` target.
Answer active_window(CommandContext& c, const Arguments&) {
  if (auto ready = windows_available(c); !ready) return ready.failure();
  const auto active = c.backend.active_window();
  if (!active)
    return Failure{"this window system does not tell which window is active", host::codes::active_window_unknown};
  if (*active == 0) return Failure{"no window is active", host::codes::no_active_window};
  const auto described = engine::describe_window(c.backend, *active);
  if (!described) return described.failure();
  return engine::to_json(*described);
}

// Every recorded change undone now, as at exit, while the app keeps running.
Answer restore_all(CommandContext& c, const Arguments&) {
  engine::restore_all(c.backend, c.state);
  return nullptr;
}

constexpr std::string_view rules_unavailable = "rules per program are not kept in this build";

// The three rule commands; the rules are the host's own records, so they are kept and
// listed whatever the session allows.
Answer set_program_rule(CommandContext& c, const Arguments& in) {
  const auto path = in.text("programPath");
  if (!path) return path.failure();
  if (path->empty()) return in.wrong("programPath", "expected a program path, got an empty string");
  engine::ProgramRule rule{.program_path = text::to_lower(*path)};
  const auto opacity = in.percent_or_null("opacity", engine::rule_opacity_min, engine::rule_opacity_max);
  if (!opacity) return opacity.failure();
  rule.opacity = *opacity;
  const auto topmost = in.flag_or_null("topmost");
  if (!topmost) return topmost.failure();
  rule.topmost = *topmost;
  // Absent in the calls of pages from before click-through: taken as null.
  if (in.has("clickThrough")) {
    const auto click_through = in.flag_or_null("clickThrough");
    if (!click_through) return click_through.failure();
    rule.click_through = *click_through;
  }
  // Absent in the calls of pages from before the modes: fixed.
  if (in.has("opacityMode")) {
    const auto mode = opacity_mode_argument(in, "opacityMode");
    if (!mode) return mode.failure();
    rule.opacity_mode = *mode;
  }
  // A rule that sets nothing would be kept and listed while doing nothing.
  if (!rule.sets_something())
    return in.refuse("`opacity`, `topmost` and `clickThrough` are all null; a rule sets at least one");
  if (c.rules == nullptr) return Failure{std::string(rules_unavailable), host::codes::rules_unavailable};
  if (auto stored = c.rules->put(rule); !stored) return stored.failure();
  // The program's open windows get the rule now, as its new ones will.
  if (c.backend.abilities().available()) (void)engine::apply_rule_to_open_windows(c.backend, c.state, rule);
  return nullptr;
}

Answer list_program_rules(CommandContext& c, const Arguments&) {
  if (c.rules == nullptr) return Failure{std::string(rules_unavailable), host::codes::rules_unavailable};
  auto list = nlohmann::ordered_json::array();
  for (const auto& rule : c.rules->book().list()) list.push_back(engine::to_json(rule));
  return list;
}

// A rules file that could not be used at start, kept aside: null, or {file, reason} for
// the Rules view to show.
Answer program_rules_notice(CommandContext& c, const Arguments&) {
  if (c.rules == nullptr) return nullptr;
  const auto aside = c.rules->kept_aside();
  if (!aside) return nullptr;
  return nlohmann::ordered_json{{"file", aside->file.string()}, {"reason", aside->reason}};
}

Answer remove_program_rule(CommandContext& c, const Arguments& in) {
  const auto path = in.text("programPath");
  if (!path) return path.failure();
  if (c.rules == nullptr) return Failure{std::string(rules_unavailable), host::codes::rules_unavailable};
  return answer(c.rules->remove(text::to_lower(*path)));
}

// Each command with its arguments ("name:kind", "?" after a kind: may be absent) and the
// kind of what it answers; the contract file is written from these rows.
constexpr std::array<host::Command<CommandContext>, 22> commands{{
    {"list_windows", "", "windows", &list_windows},
    {"list_opacity_modes", "", "opacity_modes", &list_opacity_modes},
    {"set_window_opacity", "id:text opacity:byte", "null", &set_window_opacity},
    {"restore_window_opacity", "id:text", "null", &restore_window_opacity},
    {"list_hidden_windows", "", "windows", &list_hidden_windows},
    {"set_window_topmost", "id:text topmost:flag", "null", &set_window_topmost},
    {"hide_window", "id:text", "null", &hide_window},
    {"restore_hidden_window", "id:text", "null", &restore_hidden_window},
    {"hide_program_windows", "programPath:text", "count", &hide_program_windows},
    {"show_program_windows", "programPath:text", "count", &show_program_windows},
    {"set_tray_locale", "showLabel:text quitLabel:text tooltip:text language:text? clickThroughForms:texts?", "null",
     &set_tray_locale},
    {"set_program_rule",
     "programPath:text opacity:percent|null topmost:flag|null clickThrough:flag|null? opacityMode:opacity_mode?",
     "null", &set_program_rule},
    {"list_program_rules", "", "rules", &list_program_rules},
    {"remove_program_rule", "programPath:text", "null", &remove_program_rule},
    {"program_rules_notice", "", "rules_notice|null", &program_rules_notice},
    {"active_window", "", "window", &active_window},
    {"restore_all", "", "null", &restore_all},
    {"set_window_click_through", "id:text clickThrough:flag", "null", &set_window_click_through},
    {"list_click_through_windows", "", "windows", &list_click_through_windows},
    {"clear_click_through", "", "count", &clear_click_through},
    {"set_window_opacity_mode", "id:text mode:opacity_mode", "null", &set_window_opacity_mode},
    {"abilities", "", "abilities", &abilities},
}};
static_assert(host::names_unique(commands), "two commands have one name: the page could reach only the first");

}  // namespace

std::vector<std::string_view> CommandSurface::names() { return host::entry_names(commands); }

std::vector<host::CallRow> CommandSurface::rows() { return host::call_rows(commands); }

bool CommandSurface::handles(std::string_view command) { return host::find_entry(commands, command) != nullptr; }

Answer CommandSurface::dispatch(std::string_view command, const nlohmann::json& args) {
  const auto* entry = host::find_entry(commands, command);
  // The name comes from the page as it is; the answer must stay valid UTF-8 for JSON.
  if (entry == nullptr)
    return Failure{"command " + text::sanitize_utf8(command) + " not found", host::codes::unknown_command};
  auto in = Arguments::of(command, args);
  if (!in) return in.failure();
  return entry->run(context_, *in);
}

}  // namespace tarnly::commands

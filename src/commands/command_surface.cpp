#include "commands/command_surface.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "engine/engine.hpp"
#include "engine/text.hpp"

namespace tarnly::commands {
namespace {

using nlohmann::json;
using engine::Done;
using engine::EngineError;
using engine::Outcome;
using engine::WindowHandle;

constexpr std::string_view rules_unavailable = "rules per program are not kept in this build";

// An argument that is missing or of the wrong type; the bridge answers it with a text
// naming the argument and the command.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string describe_json_type(const json& value) {
  if (value.is_number_float()) return "a fraction (" + value.dump() + ")";
  if (value.is_number()) return "the number " + value.dump();
  return std::string(value.type_name());
}

class Arguments {
 public:
  Arguments(std::string_view command, const json& args) : command_(command), args_(args) {
    if (!args_.is_null() && !args_.is_object())
      throw ArgumentError("invalid args for command `" + command_ + "`: expected an object, got " +
                          std::string(args_.type_name()));
  }

  std::string text(const char* name) const {
    const json& value = get(name);
    if (!value.is_string()) fail(name, "expected a string, got " + describe_json_type(value));
    return value.get<std::string>();
  }

  bool flag(const char* name) const {
    const json& value = get(name);
    if (!value.is_boolean()) fail(name, "expected a boolean, got " + describe_json_type(value));
    return value.get<bool>();
  }

  // A whole number from `low` to `high`, or null (nullopt); never clamped.
  std::optional<std::uint32_t> percent_or_null(const char* name, std::uint32_t low, std::uint32_t high) const {
    const json& value = get(name);
    if (value.is_null()) return std::nullopt;
    const bool in_range = value.is_number_integer() && !value.is_number_float() &&
                          value.get<std::int64_t>() >= static_cast<std::int64_t>(low) &&
                          value.get<std::int64_t>() <= static_cast<std::int64_t>(high);
    if (!in_range)
      fail(name, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high) + " or null, got " +
                     describe_json_type(value));
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }

  std::optional<bool> flag_or_null(const char* name) const {
    const json& value = get(name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) fail(name, "expected a boolean or null, got " + describe_json_type(value));
    return value.get<bool>();
  }

  std::string program_path(const char* name) const {
    std::string path = text(name);
    if (path.empty()) fail(name, "expected a program path, got an empty string");
    return path;
  }

  // A refusal of the arguments together rather than of one of them.
  [[noreturn]] void refuse(const std::string& message) const {
    throw ArgumentError("invalid args for command `" + command_ + "`: " + message);
  }

  std::uint32_t byte(const char* name) const {
    const json& value = get(name);
    const bool in_range =
        (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) ||
        (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255);
    if (!in_range) fail(name, "expected an integer from 0 to 255, got " + describe_json_type(value));
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }

 private:
  const json& get(const char* name) const {
    if (args_.is_null() || !args_.contains(name)) fail(name, std::string("missing field `") + name + "`");
    return args_.at(name);
  }

  [[noreturn]] void fail(const char* name, const std::string& message) const {
    throw ArgumentError("invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + message);
  }

  std::string command_;
  const json& args_;
};

Answer answer(const Outcome<Done>& outcome) {
  if (!outcome.ok()) return Answer::failure(std::string(engine::error_text(outcome.error())));
  return Answer::success(nullptr);
}

Answer answer(const Outcome<std::uint32_t>& outcome) {
  if (!outcome.ok()) return Answer::failure(std::string(engine::error_text(outcome.error())));
  return Answer::success(outcome.value());
}

Answer answer(const std::vector<engine::WindowInfo>& windows) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& window : windows) list.push_back(engine::to_json(window));
  return Answer::success(std::move(list));
}

Answer answer(const Outcome<std::vector<engine::WindowInfo>>& outcome) {
  if (!outcome.ok()) return Answer::failure(std::string(engine::error_text(outcome.error())));
  return answer(outcome.value());
}

// Runs `act` on the parsed id, or answers the invalid-id sentence before anything is touched.
template <class Act>
Answer with_window(const std::string& id, Act&& act) {
  const auto window = engine::parse_window_id(id);
  if (!window) return Answer::failure(std::string(engine::error_text(EngineError::invalid_window_id)));
  return answer(std::forward<Act>(act)(*window));
}

// The three rule commands; the rules are the host's own records, so they are kept and
// listed whatever the session allows.
Answer rule_command(std::string_view command, const Arguments& in, engine::WindowBackend& backend,
                    engine::OpacityState& state, engine::RulesStore* rules) {
  if (command == "set_program_rule") {
    engine::ProgramRule rule{.program_path = text::to_lower(in.program_path("programPath"))};
    rule.opacity = in.percent_or_null("opacity", engine::rule_opacity_min, engine::rule_opacity_max);
    rule.topmost = in.flag_or_null("topmost");
    // A rule that sets nothing would be kept and listed while doing nothing.
    if (!rule.opacity && !rule.topmost) in.refuse("`opacity` and `topmost` are both null; a rule sets at least one");
    if (rules == nullptr) return Answer::failure(std::string(rules_unavailable));
    if (auto stored = rules->put(rule); !stored) return Answer::failure(stored.text());
    // The program's open windows get the rule now, as its new ones will.
    if (backend.unavailable_reason().empty()) (void)engine::apply_rule_to_open_windows(backend, state, rule);
    return Answer::success(nullptr);
  }
  if (command == "list_program_rules") {
    if (rules == nullptr) return Answer::failure(std::string(rules_unavailable));
    auto list = nlohmann::ordered_json::array();
    for (const auto& rule : rules->book().list()) list.push_back(engine::to_json(rule));
    return Answer::success(std::move(list));
  }
  // remove_program_rule
  const std::string path = text::to_lower(in.text("programPath"));
  if (rules == nullptr) return Answer::failure(std::string(rules_unavailable));
  if (auto removed = rules->remove(path); !removed) return Answer::failure(removed.text());
  return Answer::success(nullptr);
}

}  // namespace

bool CommandSurface::handles(std::string_view command) {
  return std::find(command_names.begin(), command_names.end(), command) != command_names.end();
}

Answer CommandSurface::dispatch(std::string_view command, const nlohmann::json& args) {
  // The name comes from the page as it is; the answer must stay valid UTF-8 for JSON.
  if (!handles(command)) return Answer::failure("command " + text::sanitize_utf8(command) + " not found");

  try {
    const Arguments in(command, args);
    auto& b = backend_;
    auto& s = state_;

    if (command == "set_tray_locale") {
      const std::string show = in.text("showLabel");
      const std::string quit = in.text("quitLabel");
      const std::string tooltip = in.text("tooltip");
      if (tray_ == nullptr) return Answer::failure(std::string(engine::error_text(EngineError::tray_unavailable)));
      if (auto error = tray_->relabel(show, quit, tooltip)) return Answer::failure(std::move(*error));
      return Answer::success(nullptr);
    }

    if (command == "set_program_rule" || command == "list_program_rules" || command == "remove_program_rule")
      return rule_command(command, in, backend_, state_, rules_);

    // Every other command acts on foreign windows: decode first, then refuse
    // plainly when this session gives no control over them.
    std::function<Answer()> run;
    if (command == "list_windows") {
      run = [&] { return answer(engine::enumerate_windows(b)); };
    } else if (command == "set_window_opacity") {
      const std::string id = in.text("id");
      const std::uint32_t opacity = in.byte("opacity");
      run = [&, id, opacity] {
        return with_window(id, [&](WindowHandle w) { return engine::set_window_opacity(b, s, w, opacity); });
      };
    } else if (command == "restore_window_opacity") {
      const std::string id = in.text("id");
      run = [&, id] {
        return with_window(id, [&](WindowHandle w) { return engine::restore_window_opacity(b, s, w); });
      };
    } else if (command == "list_hidden_windows") {
      run = [&] { return answer(engine::list_hidden_windows(b, s)); };
    } else if (command == "set_window_topmost") {
      const std::string id = in.text("id");
      const bool topmost = in.flag("topmost");
      run = [&, id, topmost] {
        return with_window(id, [&](WindowHandle w) { return engine::set_window_topmost(b, s, w, topmost); });
      };
    } else if (command == "hide_window") {
      const std::string id = in.text("id");
      run = [&, id] { return with_window(id, [&](WindowHandle w) { return engine::hide_window(b, s, w); }); };
    } else if (command == "restore_hidden_window") {
      const std::string id = in.text("id");
      run = [&, id] {
        return with_window(id, [&](WindowHandle w) { return engine::restore_hidden_window(b, s, w); });
      };
    } else if (command == "hide_program_windows") {
      const std::string path = in.text("programPath");
      run = [&, path] { return answer(engine::hide_program_windows(b, s, path)); };
    } else {  // show_program_windows
      const std::string path = in.text("programPath");
      run = [&, path] { return answer(engine::show_program_windows(b, s, path)); };
    }

    if (std::string reason = backend_.unavailable_reason(); !reason.empty()) return Answer::failure(std::move(reason));
    return run();
  } catch (const ArgumentError& error) {
    return Answer::failure(error.what());
  }
}

}  // namespace tarnly::commands

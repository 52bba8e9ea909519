/*
 * Runs one command line against the app: run takes out --start and answers --help, parse sorts the
 * remaining words into a Parsed, judge refuses what the subcommand does not allow, and execute
 * turns the rest into calls through a Session. No call is made before parse and judge have passed,
 * and execute relies on that order, since it dereferences converted words without checking them
 * again. The Session holds the exit code and writes the failures of calls to err, so a helper
 * whose call failed just returns.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "cli/messages.hpp"
#include "engine/engine.hpp"
#include "engine/program_rules.hpp"
#include "engine/text.hpp"

namespace tarnly::cli {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Explains the TARGET of the usage lines; run prints it below the usage of a verb that takes one,
// help_text once after all verbs.
constexpr std::string_view target_line = "TARGET is --id ID (as `tarnly list` shows it) | --program PATH | --active";

// A usage of several lines starts each further line with at least seven spaces, the width of
// "usage: " that run prints before it; help_text searches for exactly that indent.
struct Verb {
  std::string_view name;
  std::string_view usage;
};

// The help lists the verbs in this order. Their names are compared as text in takes, judge,
// execute and run, so a new or renamed verb needs changes there too: one that is added only here
// would reach the end of execute and act like show.
constexpr std::array<Verb, 11> verbs{{
    {"list", "tarnly list [--json]"},
    {"opacity", "tarnly opacity TARGET (20-100 | reset)"},
    {"top", "tarnly top TARGET (on | off)"},
    {"hide", "tarnly hide TARGET"},
    {"show", "tarnly show TARGET"},
    {"toggle", "tarnly toggle TARGET"},
    {"click-through", "tarnly click-through TARGET (on | off)"},
    {"opacity-mode", "tarnly opacity-mode TARGET (fixed | pointer | active)"},
    {"rule",
     "tarnly rule set --program PATH [--opacity 20-100|none] [--top on|off|none]\n"
     "         [--click-through on|off|none] [--mode fixed|pointer|active]\n"
     "       tarnly rule list [--json]\n"
     "       tarnly rule remove --program PATH"},
    {"restore-all", "tarnly restore-all"},
    {"--help", "tarnly --help"},
}};

// Matches the exact spelling. The pointer leads into the constant table, so Parsed can keep it for
// the whole run.
const Verb* find_verb(std::string_view name) {
  const auto found = std::find_if(verbs.begin(), verbs.end(), [name](const Verb& verb) { return verb.name == name; });
  return found == verbs.end() ? nullptr : &*found;
}

// `none` means that no target was given yet, which is how set_target notices a second one.
enum class TargetKind { none, id, program, active };

// The value is the id or path as typed; it stays empty for `active`.
struct Target {
  TargetKind kind = TargetKind::none;
  std::string value;
};

// One command line, read but not yet judged per subcommand.
struct Parsed {
  // Set by run before parse and judge; takes and judge dereference it without a check.
  const Verb* verb = nullptr;
  Target target;
  // The words after the verb that do not start with "--": for `rule` the first is set, list or
  // remove, for the others it is the value, such as 80 or on.
  std::vector<std::string> positionals;
  bool json = false;
  // Kept as typed, because "none" is a valid word beside the numbers; nullopt means the option was
  // not given. judge checks the text and rules converts it.
  std::optional<std::string> opacity;  // rule set
  std::optional<std::string> top;      // rule set
  std::vector<std::string> options;    // every option given, to refuse those a subcommand does not take
  // rule set
  std::optional<std::string> click_through;
  std::optional<std::string> mode;
};

// A wrong command line: the problem, for stderr with the subcommand's usage line.
struct UsageError {
  std::string problem;
};

// A second target is an error even when it repeats the first, so `--id 1 --active` is refused
// rather than one of them silently winning. An empty value, as in `--program=`, is refused here
// and never reaches the app.
std::optional<UsageError> set_target(Parsed& parsed, TargetKind kind, std::string value) {
  if (parsed.target.kind != TargetKind::none) return UsageError{"give one target only"};
  if ((kind == TargetKind::id || kind == TargetKind::program) && value.empty())
    return UsageError{kind == TargetKind::id ? "--id needs a window id" : "--program needs a program path"};
  parsed.target = {kind, std::move(value)};
  return std::nullopt;
}

// Only sorts the words; whether an option suits the subcommand is left to judge. Starts at 1
// because args[0] is the verb. When --opacity, --top, --click-through or --mode is repeated, the
// last value counts.
std::optional<UsageError> parse(const std::vector<std::string>& args, Parsed& parsed) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    // A single dash does not make an option: `tarnly opacity --active -5` keeps "-5" as the value,
    // and judge then refuses it as no whole number.
    if (!token.starts_with("--")) {
      parsed.positionals.push_back(token);
      continue;
    }
    // --name value, or --name=value
    std::string name = token;
    std::optional<std::string> inline_value;
    // Split at the first '=' only, so a path may contain one: `--program=/opt/a=b` gives the name
    // --program and the value /opt/a=b.
    if (const auto equals = token.find('='); equals != std::string::npos) {
      name = token.substr(0, equals);
      inline_value = token.substr(equals + 1);
    }
    // Takes the next word as it is, even one that starts with "--", and moves i past it so that
    // the loop does not read it again. Call it once, and only for an option that needs a value.
    const auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // Noted by name without its value, so that judge can name a misplaced option in its message.
    parsed.options.push_back(name);
    if (name == "--json" || name == "--active") {
      if (inline_value) return UsageError{name + " takes no value"};
      if (name == "--json") {
        parsed.json = true;
      } else if (auto wrong = set_target(parsed, TargetKind::active, {})) {
        return wrong;
      }
    } else if (name == "--id" || name == "--program" || name == "--opacity" || name == "--top" ||
               name == "--click-through" || name == "--mode") {
      auto given = value();
      if (!given) return UsageError{name + " needs a value"};
      if (name == "--id") {
        if (auto wrong = set_target(parsed, TargetKind::id, std::move(*given))) return wrong;
      } else if (name == "--program") {
        if (auto wrong = set_target(parsed, TargetKind::program, std::move(*given))) return wrong;
      } else if (name == "--opacity") {
        parsed.opacity = std::move(*given);
      } else if (name == "--click-through") {
        parsed.click_through = std::move(*given);
      } else if (name == "--mode") {
        parsed.mode = std::move(*given);
      } else {
        // Of the names let into this branch only --top is left.
        parsed.top = std::move(*given);
      }
    } else {
      return UsageError{"unknown option " + name};
    }
  }
  return std::nullopt;
}

// nullopt keeps a wrong word apart from "off". "none" is a wrong word here too, so callers handle
// it first.
std::optional<bool> on_off(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// The whole text must be the number: "80" gives 80, while "80%" stops before its end and is
// refused, as are "", "-5" and a number too large for 32 bits. No other range is applied here.
std::optional<std::uint32_t> whole_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Options each subcommand takes, besides its target.
bool takes(const Parsed& parsed, std::string_view option, std::string_view sub) {
  const std::string_view verb = parsed.verb->name;
  // Written as exclusions: a new verb takes a window target unless it is named here.
  if (option == "--id" || option == "--active") return verb != "list" && verb != "rule" && verb != "restore-all";
  // `rule` takes a program but no other target, and `rule list` takes none at all.
  if (option == "--program") return verb != "list" && verb != "restore-all" && (verb != "rule" || sub != "list");
  if (option == "--json") return verb == "list" || (verb == "rule" && sub == "list");
  if (option == "--opacity" || option == "--top" || option == "--click-through" || option == "--mode")
    return verb == "rule" && sub == "set";
  return false;
}

// One run: the calls to the app, their answers and the exit code.
class Session {
 public:
  // The channel and both streams are held by reference and must outlive the session; the language
  // is copied.
  Session(Channel& channel, bool start, std::string_view language, std::ostream& out, std::ostream& err)
      : channel_(channel), start_(start), language_(language), out_(out), err_(err) {}

  // A later success does not reset the code: if one window of three is refused, the run still ends
  // with exit_refused.
  [[nodiscard]] int code() const { return code_; }
  // Once the app is known not to run, ask returns at once, so the user reads that message a single
  // time.
  [[nodiscard]] bool stopped() const { return code_ == exit_not_running; }
  std::ostream& out() { return out_; }

  // The app's answer, or nullopt once the failure went to stderr (`label` before its
  // sentence when several windows are at stake).
  std::optional<ordered_json> ask(std::string_view command, const json& args, const std::string& label = {}) {
    if (stopped()) return std::nullopt;
    auto answer = channel_.call(command, args);
    // --start takes effect only when a call finds no app, and at most once in a run. The same call
    // is then repeated; if that finds no app either, the message below is given.
    if (!answer && start_ && !started_) {
      started_ = true;
      if (auto started = channel_.start(); !started) {
        err_ << "tarnly: " << started.text() << '\n';
        code_ = exit_not_running;
        return std::nullopt;
      }
      answer = channel_.call(command, args);
    }
    if (!answer) {
      err_ << "tarnly: Tarnly is not running (start it, or add --start to start it in the tray)\n";
      code_ = exit_not_running;
      return std::nullopt;
    }
    // A refusal sets the exit code but does not stop the session, so each_window goes on to the
    // next window.
    if (!answer->ok()) {
      err_ << (label.empty() ? "" : label + ": ") << translate_refusal(answer->failure(), language_) << '\n';
      code_ = exit_refused;
      return std::nullopt;
    }
    return std::move(*answer).value();
  }

  // A refusal of the command line's own, after asking the app (no window matched).
  void refuse(const std::string& sentence) {
    err_ << "tarnly: " << sentence << '\n';
    code_ = exit_refused;
  }

 private:
  Channel& channel_;
  bool start_;
  bool started_ = false;
  // Used for the app's refusals only; the sentences written in this code are not translated.
  std::string language_;
  std::ostream& out_;
  std::ostream& err_;
  int code_ = exit_done;
};

// A missing key, a value that is no string, or a record that is no object all read as an empty
// text, so callers can compare and print without checks of their own.
std::string text_of(const ordered_json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The ids of the target's windows; empty once a failure was reported.
std::vector<std::string> window_ids(Session& session, const Target& target) {
  // Passed on as typed and without asking whether such a window exists; the app answers for that
  // when the command is sent.
  if (target.kind == TargetKind::id) return {target.value};
  if (target.kind == TargetKind::active) {
    const auto active = session.ask("active_window", json::object());
    if (!active) return {};
    return {text_of(*active, "id")};
  }
  // The program commands' matching: the executable path, compared in lower case.
  const auto windows = session.ask("list_windows", json::object());
  if (!windows) return {};
  // Only the typed path is lowered: /opt/App/Edit finds a window whose program_path is
  // /opt/app/edit. The app's paths are compared as they come, so they have to be in lower case
  // already.
  const std::string program = text::to_lower(target.value);
  std::vector<std::string> ids;
  for (const auto& window : *windows) {
    if (text_of(window, "program_path") == program) ids.push_back(text_of(window, "id"));
  }
  // Without this, a path that matches nothing would end with exit status 0 although no window was
  // touched.
  if (ids.empty()) session.refuse("no window of " + target.value + " is open");
  return ids;
}

// `command` with `args(id)` for each window of the target; every window is tried.
template <class Args>
void each_window(Session& session, const Target& target, std::string_view command, Args&& args) {
  const auto ids = window_ids(session, target);
  // With several windows, ask puts the id before each refusal so that the user can tell them
  // apart; with a single one the sentence stands alone.
  for (const std::string& id : ids) {
    if (session.stopped()) return;
    (void)session.ask(command, args(id), ids.size() > 1 ? id : std::string());
  }
}

// The return value says whether the app answered, and `hidden` is set only then. For a program one
// hidden window is enough: with one of three hidden, toggle shows the program rather than hiding
// the rest.
bool is_hidden(Session& session, const Target& target, bool& hidden) {
  const auto windows = session.ask("list_hidden_windows", json::object());
  if (!windows) return false;
  const std::string program = text::to_lower(target.value);
  hidden = std::any_of(windows->begin(), windows->end(), [&](const ordered_json& window) {
    return target.kind == TargetKind::program ? text_of(window, "program_path") == program
                                              : text::to_lower(text_of(window, "id")) == text::to_lower(target.value);
  });
  return true;
}

// A title or path as one line's field: control characters (C0, DEL, and C1 such as CSI,
// which terminals act on) written as \xNN or \uNNNN, never raw: a window's title must
// not move the cursor, recolour the terminal or break the tab-separated line.
std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (byte < 0x20 || byte == 0x7F) {
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      shown += escaped;
      // The second byte is already part of the escape.
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

// One line per window: id, process id, flags, program and title, separated by tabs. "-" stands for
// no flags or no program, so that neither field is ever empty. The state comes first among the
// flags: a hidden window that is also topmost shows "hidden,top".
void print_windows(std::ostream& out, const ordered_json& windows, std::string_view state) {
  for (const auto& window : windows) {
    const auto pid = window.value("process_id", std::uint32_t{0});
    std::string flags(state);
    if (window.value("is_topmost", false)) flags += flags.empty() ? "top" : ",top";
    const std::string program = text_of(window, "program_path");
    out << printable(text_of(window, "id")) << '\t' << pid << '\t' << (flags.empty() ? "-" : flags) << '\t'
        << (program.empty() ? "-" : printable(program)) << '\t' << printable(text_of(window, "title")) << '\n';
  }
}

// Bytes that are not valid UTF-8 are replaced, because dump would otherwise throw on them.
void print_json(std::ostream& out, const ordered_json& value) {
  out << value.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// With --json the answer to list_windows is printed as it is and the hidden windows are not asked
// for; they are added to the tab-separated form only. If that second call fails, the first list is
// already out and the exit code tells of the failure.
void list(Session& session, bool as_json) {
  const auto windows = session.ask("list_windows", json::object());
  if (!windows) return;
  if (as_json) return print_json(session.out(), *windows);
  print_windows(session.out(), *windows, "");
  // The hidden ones too, so their ids can be shown again.
  if (const auto hidden = session.ask("list_hidden_windows", json::object()))
    print_windows(session.out(), *hidden, "hidden");
}

// judge has let through only list, remove and set, so what remains after the first two branches is
// set.
void rules(Session& session, const Parsed& parsed, std::string_view sub) {
  if (sub == "list") {
    const auto list = session.ask("list_program_rules", json::object());
    if (!list) return;
    if (parsed.json) return print_json(session.out(), *list);
    // A running app of another version may lack a field: it then reads as unset.
    const ordered_json unset;
    for (const auto& rule : *list) {
      // Returns a reference, either into the rule or to `unset`, which is declared outside the
      // loop so that it outlives each use.
      const auto field = [&](const char* key) -> const ordered_json& {
        return rule.is_object() && rule.contains(key) ? rule.at(key) : unset;
      };
      // A value of an unexpected type prints like a missing one: "-" for the first three fields
      // and "fixed" for the mode. A rule with only an opacity of 80 reads "opacity 80, top -,
      // click-through -, mode fixed", with tabs in place of the commas.
      const auto& opacity = field("opacity");
      const auto& top = field("topmost");
      const auto& through = field("clickThrough");
      const auto& mode = field("opacityMode");
      session.out() << printable(text_of(rule, "programPath")) << "\topacity "
                    << (opacity.is_number_unsigned() ? std::to_string(opacity.get<std::uint32_t>()) : std::string("-"))
                    << "\ttop " << (top.is_boolean() ? (top.get<bool>() ? "on" : "off") : "-") << "\tclick-through "
                    << (through.is_boolean() ? (through.get<bool>() ? "on" : "off") : "-") << "\tmode "
                    << (mode.is_string() ? mode.get<std::string>() : std::string("fixed")) << '\n';
    }
    return;
  }
  if (sub == "remove") {
    (void)session.ask("remove_program_rule", {{"programPath", parsed.target.value}});
    return;
  }
  // opacity and topmost are always sent, so `--opacity none` and no --opacity at all give the same
  // null. clickThrough and opacityMode are added only when a value was given, and `--click-through
  // none` leaves its member out.
  json args{{"programPath", parsed.target.value}, {"opacity", nullptr}, {"topmost", nullptr}};
  // Neither this conversion nor those below can be empty, because judge has already tried the same
  // words.
  if (parsed.opacity && *parsed.opacity != "none") args["opacity"] = *whole_number(*parsed.opacity);
  if (parsed.top && *parsed.top != "none") args["topmost"] = *on_off(*parsed.top);
  if (parsed.click_through && *parsed.click_through != "none") args["clickThrough"] = *on_off(*parsed.click_through);
  if (parsed.mode) args["opacityMode"] = *parsed.mode;
  (void)session.ask("set_program_rule", args);
}

// The checks of one subcommand's words; nullopt when it may run.
std::optional<UsageError> judge(const Parsed& parsed, std::string_view sub) {
  const std::string_view verb = parsed.verb->name;
  // Options come before the count of words, so `tarnly hide --top on` is told that hide takes no
  // --top rather than that a target is missing.
  for (const std::string& option : parsed.options) {
    if (!takes(parsed, option, sub))
      return UsageError{"tarnly " + std::string(verb) + (sub.empty() ? "" : " " + std::string(sub)) + " takes no " +
                        option};
  }
  const auto& words = parsed.positionals;
  const std::size_t wanted =
      verb == "opacity" || verb == "top" || verb == "click-through" || verb == "opacity-mode" ? 1 : 0;
  // The first word of `rule` is its subcommand and does not count as an argument. run refuses
  // `rule` without one before it calls judge, so the subtraction cannot wrap below zero.
  const std::size_t given = verb == "rule" ? words.size() - 1 : words.size();
  if (given != wanted) {
    if (given > wanted) return UsageError{"unexpected argument " + words.back()};
    if (verb == "opacity-mode") return UsageError{"give fixed, pointer or active"};
    return UsageError{verb == "opacity" ? "give an opacity from 20 to 100, or reset" : "give on or off"};
  }
  // `rule` is left out because it needs a program and not just some target; its own check follows
  // below.
  const bool needs_target = verb != "list" && verb != "restore-all" && verb != "rule";
  if (needs_target && parsed.target.kind == TargetKind::none) return UsageError{"give a target"};
  // words[0] exists here and in the next two checks, because the count above demanded exactly one
  // word for these verbs.
  if (verb == "opacity" && words[0] != "reset") {
    const auto percent = whole_number(words[0]);
    if (!percent || *percent < 20 || *percent > 100)
      return UsageError{"the opacity is a whole number from 20 to 100, or reset; not " + words[0]};
  }
  if ((verb == "top" || verb == "click-through") && !on_off(words[0]))
    return UsageError{"give on or off, not " + words[0]};
  if (verb == "opacity-mode" && !engine::parse_opacity_mode(words[0]))
    return UsageError{"give fixed, pointer or active, not " + words[0]};
  if (verb == "rule") {
    if (sub != "set" && sub != "list" && sub != "remove") return UsageError{"give set, list or remove"};
    // takes has already refused --id and --active for `rule`, so what this catches is a missing
    // --program.
    if (sub != "list" && parsed.target.kind != TargetKind::program) return UsageError{"give the rule's --program PATH"};
    if (parsed.opacity && *parsed.opacity != "none" && !whole_number(*parsed.opacity))
      return UsageError{"--opacity is a whole number from 20 to 100, or none; not " + *parsed.opacity};
    if (parsed.top && *parsed.top != "none" && !on_off(*parsed.top))
      return UsageError{"--top is on, off or none; not " + *parsed.top};
    if (parsed.click_through && *parsed.click_through != "none" && !on_off(*parsed.click_through))
      return UsageError{"--click-through is on, off or none; not " + *parsed.click_through};
    if (parsed.mode && !engine::parse_opacity_mode(*parsed.mode))
      return UsageError{"--mode is fixed, pointer or active; not " + *parsed.mode};
  }
  return std::nullopt;
}

// Call only after judge returned nullopt: the conversions below are dereferenced unchecked, and
// the verbs not named before the end are taken to be hide, show or toggle.
void execute(Session& session, const Parsed& parsed, std::string_view sub) {
  const std::string_view verb = parsed.verb->name;
  const Target& target = parsed.target;
  if (verb == "list") return list(session, parsed.json);
  if (verb == "rule") return rules(session, parsed, sub);
  if (verb == "restore-all") {
    (void)session.ask("restore_all", json::object());
    return;
  }
  // Empty for hide, show and toggle, which take no word.
  const std::string word = parsed.positionals.empty() ? std::string() : parsed.positionals[0];
  if (verb == "opacity") {
    if (word == "reset")
      return each_window(session, target, "restore_window_opacity", [](const std::string& id) {
        return json{{"id", id}};
      });
    // The word "80" becomes the number 80 in each call, not a string.
    const auto percent = *whole_number(word);
    return each_window(session, target, "set_window_opacity", [percent](const std::string& id) {
      return json{{"id", id}, {"opacity", percent}};
    });
  }
  if (verb == "top") {
    const bool on = *on_off(word);
    return each_window(session, target, "set_window_topmost", [on](const std::string& id) {
      return json{{"id", id}, {"topmost", on}};
    });
  }
  if (verb == "click-through") {
    const bool on = *on_off(word);
    return each_window(session, target, "set_window_click_through", [on](const std::string& id) {
      return json{{"id", id}, {"clickThrough", on}};
    });
  }
  if (verb == "opacity-mode") {
    // The word is captured by reference, which holds because each_window has made all its calls
    // before it returns.
    return each_window(session, target, "set_window_opacity_mode", [&word](const std::string& id) {
      return json{{"id", id}, {"mode", word}};
    });
  }
  bool hide = verb == "hide";
  // The direction is settled once for the whole target, before anything changes. If the app gives
  // no answer, nothing is hidden or shown on a guess.
  if (verb == "toggle" && target.kind != TargetKind::active) {
    bool hidden = false;
    if (!is_hidden(session, target, hidden)) return;
    hide = !hidden;
  } else if (verb == "toggle") {
    hide = true;  // the focused window is shown
  }
  // One call covers the program, with the path as typed. It does not go through window_ids, which
  // would refuse a program that has no window in list_windows, as can be when all of them are
  // hidden.
  if (target.kind == TargetKind::program) {
    (void)session.ask(hide ? "hide_program_windows" : "show_program_windows", {{"programPath", target.value}});
    return;
  }
  // The target is now an id or the active window, so this makes one call at most.
  each_window(session, target, hide ? "hide_window" : "restore_hidden_window", [](const std::string& id) {
    return json{{"id", id}};
  });
}

}  // namespace

// Decides from the first argument alone: `list` is a command line, while `--tray` and no arguments
// at all are not. --start counts even with no command after it, and run then asks for one.
bool is_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& first = args[0];
  return first == "--start" || first == "--help" || first == "-h" || (!first.empty() && first[0] != '-');
}

std::string help_text() {
  std::string text =
      "Usage: tarnly [--start] COMMAND …\n"
      "Controls the running Tarnly from a terminal or a desktop shortcut.\n\n";
  for (const Verb& verb : verbs) {
    if (verb.name == "--help") continue;
    // The rule's further lines are aligned for "usage: "; here every line is indented alike.
    std::string usage(verb.usage);
    // Replaces the newline and seven spaces by a newline and two, and keeps deeper indents in
    // step: a line with nine spaces ends up with four. The search resumes three characters on,
    // just behind what was written.
    for (auto at = usage.find("\n       "); at != std::string::npos; at = usage.find("\n       ", at + 3))
      usage.replace(at, 8, "\n  ");
    text += "  " + usage + "\n";
  }
  text += "\n" + std::string(target_line) +
          ".\n--program acts on every open window of that executable (its full path).\n"
          "--start starts Tarnly in the tray first when it is not running.\n\n"
          "Exit status: 0 done, 1 refused (the reason on stderr), 2 wrong command line, 3 Tarnly is not running.\n"
          "Without a command, `tarnly` starts the app (`tarnly --tray`: in the tray, its window hidden).\n";
  return text;
}

// Returns the exit code and does not end the process; all text goes to the two streams.
int run(const std::vector<std::string>& given, Channel& channel, std::string_view language, std::ostream& out,
        std::ostream& err) {
  std::vector<std::string> args;
  bool start = false;
  // --help and --start are picked out wherever they stand, so parse never sees them. Help wins
  // over any mistake elsewhere in the line and needs no running app.
  for (const std::string& arg : given) {
    if (arg == "--help" || arg == "-h") {
      out << help_text();
      return exit_done;
    }
    if (arg == "--start") {
      start = true;
    } else {
      args.push_back(arg);
    }
  }
  // Writes the problem with the verb's usage, or with the general line while no verb is known, and
  // hands back the code for run to return.
  const auto usage = [&](const std::string& problem, const Verb* verb) {
    err << "tarnly: " << problem << '\n';
    if (verb != nullptr) {
      err << "usage: " << verb->usage << '\n';
      if (verb->name != "list" && verb->name != "rule" && verb->name != "restore-all") err << target_line << '\n';
    } else {
      err << "usage: tarnly [--start] COMMAND …  (tarnly --help lists the commands)\n";
    }
    return exit_usage;
  };
  if (args.empty()) return usage("give a command", nullptr);
  Parsed parsed;
  parsed.verb = find_verb(args[0]);
  if (parsed.verb == nullptr || parsed.verb->name == "--help") return usage("unknown command " + args[0], nullptr);
  if (auto wrong = parse(args, parsed)) return usage(wrong->problem, parsed.verb);
  // Stays empty for the other verbs, which judge uses to leave it out of its messages.
  const std::string sub = parsed.verb->name == "rule" && !parsed.positionals.empty() ? parsed.positionals[0] : "";
  if (parsed.verb->name == "rule" && sub.empty()) return usage("give set, list or remove", parsed.verb);
  if (auto wrong = judge(parsed, sub)) return usage(wrong->problem, parsed.verb);

  // The first call to the channel comes after this point, so a wrong command line never starts the
  // app, even with --start.
  Session session(channel, start, language, out, err);
  execute(session, parsed, sub);
  return session.code();
}

}  // namespace tarnly::cli

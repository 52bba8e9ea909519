/*
 * Reads and writes the rules file and keeps a RuleBook in step with it. Text passes a nesting
 * check, then a check of its overall shape, then one check per entry, and each refusal leaves a
 * line for the log. Loading fills the book or moves an unusable file aside; a change builds the
 * next list from the book, writes it and then replaces the book. The store's mutex is held
 * throughout, so the private helpers must not lock it again. Loading has to come before the first
 * change, because the new file is built from the book alone.
 */
#include "engine/rules_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <variant>

#include "common/durable_file.hpp"
#include "common/json_nesting.hpp"
#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "engine/text.hpp"

namespace tarnly::engine {
namespace {

using nlohmann::json;

constexpr std::string_view app_folder = "com.plover.tarnly";
constexpr std::string_view file_name = "rules.json";
// A rules file nests three deep ({"rules": [{…}]}); far more is no rules file.
constexpr std::size_t deepest_nesting = 8;
// Thousands of rules; a larger file is not one this tool wrote.
constexpr std::size_t largest_file = std::size_t{4} << 20;

// Counts from 1 for the reader: index 0 is "rule 1".
std::string entry_label(std::size_t index) { return "rule " + std::to_string(index + 1); }

// One entry of the file as a rule, or why it cannot be one.
std::variant<ProgramRule, std::string> read_entry(const json& entry) {
  // The texts returned here are the middle of a sentence: parse_rules puts "rule 2 " in front and
  // "; it is not used" behind.
  if (!entry.is_object()) return std::string("is not an object");
  const auto path = entry.find("programPath");
  if (path == entry.end() || !path->is_string() || path->get<std::string>().empty())
    return std::string("has no programPath text");
  // Lower case makes paths that differ only in case the same program, both for the repeat check
  // and for the exact lookups in the book.
  ProgramRule rule{.program_path = text::to_lower(path->get<std::string>())};
  if (const auto opacity = entry.find("opacity"); opacity != entry.end() && !opacity->is_null()) {
    // The type is tested first because get() throws on a value that is not a number. Reading it as
    // signed 64-bit makes -5 compare as below 20 instead of wrapping. 50.0 is refused, as JSON
    // numbers with a fraction part are not integers here.
    const bool in_range = opacity->is_number_integer() && opacity->get<std::int64_t>() >= rule_opacity_min &&
                          opacity->get<std::int64_t>() <= rule_opacity_max;
    if (!in_range) return "has an opacity that is not a whole number from 20 to 100: " + opacity->dump();
    rule.opacity = static_cast<std::uint32_t>(opacity->get<std::int64_t>());
  }
  if (const auto topmost = entry.find("topmost"); topmost != entry.end() && !topmost->is_null()) {
    if (!topmost->is_boolean()) return "has a topmost that is neither true, false nor null: " + topmost->dump();
    rule.topmost = topmost->get<bool>();
  }
  if (const auto through = entry.find("clickThrough"); through != entry.end() && !through->is_null()) {
    if (!through->is_boolean()) return "has a clickThrough that is neither true, false nor null: " + through->dump();
    rule.click_through = through->get<bool>();
  }
  // Absent in files from before the modes: fixed.
  if (const auto mode = entry.find("opacityMode"); mode != entry.end() && !mode->is_null()) {
    // A value that is not text ends as nullopt too, so it gets the same message as an unknown
    // word.
    const auto parsed = mode->is_string() ? parse_opacity_mode(mode->get<std::string>()) : std::nullopt;
    if (!parsed) return "has an opacityMode that is not \"fixed\", \"pointer\" or \"active\": " + mode->dump();
    rule.opacity_mode = *parsed;
  }
  // An opacityMode of "fixed" counts as nothing set: an entry with a path and just that mode is
  // dropped.
  if (!rule.sets_something()) return std::string("sets none of opacity, topmost, clickThrough and opacityMode");
  return rule;
}

}  // namespace

ParsedRules parse_rules(std::string_view text) {
  ParsedRules parsed;
  // Checked before parsing: a deep enough text would exhaust the stack.
  if (json_nesting_depth(text) > deepest_nesting) {
    parsed.is_rules_file = false;
    parsed.dropped.emplace_back("the file nests far deeper than a rules file; no rule is used");
    return parsed;
  }
  // With false as the last argument, bad JSON does not throw but gives a discarded value, which is
  // tested first below.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("rules") ||
      !document["rules"].is_array()) {
    parsed.is_rules_file = false;
    parsed.dropped.emplace_back("the file is not a rules file (an object with a \"rules\" list); no rule is used");
    return parsed;
  }
  const json& entries = document["rules"];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto entry = read_entry(entries[i]);
    if (auto* why = std::get_if<std::string>(&entry)) {
      // One bad entry costs only itself; the loop goes on with the next.
      parsed.dropped.push_back(entry_label(i) + " " + *why + "; it is not used");
      continue;
    }
    auto& rule = std::get<ProgramRule>(entry);
    // Compares with accepted rules only, so a dropped entry does not block a later good one for
    // the same program. Repeats must go here, as replace_all would let the last one win.
    const bool repeated = std::any_of(parsed.rules.begin(), parsed.rules.end(),
                                      [&](const ProgramRule& r) { return r.program_path == rule.program_path; });
    if (repeated) {
      parsed.dropped.push_back(entry_label(i) + " repeats the program " + rule.program_path + "; it is not used");
      continue;
    }
    parsed.rules.push_back(std::move(rule));
  }
  return parsed;
}

std::string serialize_rules(const std::vector<ProgramRule>& rules) {
  nlohmann::ordered_json document;
  document["rules"] = nlohmann::ordered_json::array();
  for (const ProgramRule& rule : rules) document["rules"].push_back(to_json(rule));
  // Without rules this still writes an object with an empty "rules" list, which parse_rules
  // accepts, so removing the last rule leaves a valid file.
  return document.dump(2) + "\n";
}

std::filesystem::path default_rules_file() {
#ifdef _WIN32
  const wchar_t* app_data = _wgetenv(L"APPDATA");
  // A variable that is set but empty counts as unset.
  if (app_data == nullptr || *app_data == L'\0') return {};
  return std::filesystem::path(app_data) / app_folder / file_name;
#else
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead, so the file's place does not
  // depend on the working directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    // The empty path is the sign that write() looks for to refuse saving.
    return {};
  }
  return base / app_folder / file_name;
#endif
}

RulesStore::RulesStore(RuleBook& book, std::filesystem::path file, Log log)
    : book_(book), file_(std::move(file)), log_(std::move(log)) {}

void RulesStore::load() {
  const std::lock_guard lock(mutex_);
  // Cleared first, so the early returns below leave no rules and no kept-aside note from an
  // earlier load.
  book_.replace_all({});
  kept_aside_.reset();
  // Three outcomes: a failure, a success without a value when there is no file, or the text
  // itself. Only a failure or a text of the wrong shape leads to keep_aside.
  const auto read = read_regular_file(file_, largest_file, Links::follow);
  std::string reason;
  if (!read.ok()) {
    reason = read.text();
  } else if (!read.value()) {
    return;  // no file: no rules
  } else {
    const std::string& text = **read;
    // An empty file holds nothing that could be lost.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    ParsedRules parsed = parse_rules(text);
    for (const std::string& line : parsed.dropped) log_(file_.string() + ": " + line);
    if (parsed.is_rules_file) {
      book_.replace_all(parsed.rules);
      return;
    }
    // parse_rules adds a line whenever it clears is_rules_file, so front() has something to
    // return.
    reason = parsed.dropped.front();
  }
  keep_aside(reason);
}

void RulesStore::keep_aside(const std::string& reason) {
  // The first free name: an earlier bad file stays too.
  std::filesystem::path aside;
  // Tries rules.json.unreadable, then rules.json.unreadable-2 up to -100, and stops at the first
  // free one. If all are taken, `aside` stays empty and the file is left where it is.
  for (int n = 1; n <= 100 && aside.empty(); ++n) {
    std::filesystem::path candidate = file_;
    candidate += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
    std::error_code error;
    // symlink_status does not follow links, so a link that points nowhere still counts as a taken
    // name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) aside = std::move(candidate);
  }
  std::error_code error;
  if (!aside.empty()) std::filesystem::rename(file_, aside, error);
  // After a failed rename the path is emptied, as both the log line and kept_aside_ use an empty
  // path to mean that the file was not moved.
  if (aside.empty() || error) aside.clear();
  log_(file_.string() + " cannot be used (" + reason + "); no rules are in force" +
       (aside.empty() ? std::string("; it could not be moved aside") : "; it was kept as " + aside.string()));
  kept_aside_ = KeptAside{.file = aside, .reason = reason};
}

std::optional<RulesStore::KeptAside> RulesStore::kept_aside() {
  const std::lock_guard lock(mutex_);
  return kept_aside_;
}

Result<> RulesStore::put(const ProgramRule& rule) {
  const std::lock_guard lock(mutex_);
  std::vector<ProgramRule> next = book_.list();
  // Taking out the old rule before adding the new one keeps one rule per path. The changed rule
  // comes last in the file; the order has no meaning, since the book sorts by path.
  std::erase_if(next, [&](const ProgramRule& r) { return r.program_path == rule.program_path; });
  next.push_back(rule);
  if (auto written = write(next); !written) return written;
  book_.replace_all(next);
  return tarnly::Done{};
}

Result<> RulesStore::remove(std::string_view program_path) {
  const std::lock_guard lock(mutex_);
  std::vector<ProgramRule> next = book_.list();
  // The path is compared as given, so the caller must pass it in lower case. Nothing is written
  // when no rule matches.
  if (std::erase_if(next, [&](const ProgramRule& r) { return r.program_path == program_path; }) == 0)
    return failure(EngineError::no_program_rule);
  if (auto written = write(next); !written) return written;
  book_.replace_all(next);
  return tarnly::Done{};
}

Result<> RulesStore::write(const std::vector<ProgramRule>& rules) {
  const auto refused = [&](const std::string& why) {
    return Failure{"The rules could not be saved to " + file_.string() + ": " + why};
  };
  if (file_.empty()) return refused("no folder for settings was found (HOME is not set)");
  std::error_code error;
  // A folder that already exists is no error, so the error code is tested and not the returned
  // bool.
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return refused(error.message());

  // A reader, and the file after a crash, sees the old or the new rules whole.
  const auto written = write_file_atomically(file_, serialize_rules(rules));
  if (!written.ok()) return refused(written.text());
  return tarnly::Done{};
}

}  // namespace tarnly::engine

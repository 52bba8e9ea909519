#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/program_rules.hpp"

// The host's one file of its own: the rules per program, kept in rules.json.
namespace tarnly::engine {

// What a rules file held: the usable rules, and one line per entry that was dropped.
struct ParsedRules {
  std::vector<ProgramRule> rules;
  std::vector<std::string> dropped;
  // False for a text that is no rules file at all (its one dropped line says why).
  bool is_rules_file = true;
};

// Reads the text of a rules file. Never fails: what cannot be used is left out, each
// with a line that says why; a path is taken in lower case; of two rules for one
// program the first counts. A text nested deeper than a rules file is not parsed.
ParsedRules parse_rules(std::string_view text);
std::string serialize_rules(const std::vector<ProgramRule>& rules);

// $XDG_CONFIG_HOME/com.plover.tarnly/rules.json (~/.config when unset); on Windows
// %APPDATA%\com.plover.tarnly\rules.json. Empty when neither can be found.
std::filesystem::path default_rules_file();

// Keeps a RuleBook and its file in step. A change is written first and takes effect
// only once the file holds it, so the file and the rules in force never disagree.
// Reading never rewrites the file: dropped entries stay in it until the next change.
class RulesStore {
 public:
  using Log = std::function<void(const std::string&)>;
  RulesStore(RuleBook& book, std::filesystem::path file, Log log);

  // A rules file that could not be used at all, moved aside so that nothing in it is
  // lost when the next change writes a new one.
  struct KeptAside {
    std::filesystem::path file;  // where it is now; empty when it could not be moved
    std::string reason;
  };

  // Fills the book from the file; a missing file means no rules. A file that is no
  // rules file (not JSON, nested too deep, too large, a FIFO or folder, …) means no
  // rules too, and is kept aside beside it (kept_aside() says where and why).
  void load();
  // Replaces the rule of `rule.program_path` (already lower case).
  Result<> put(const ProgramRule& rule);
  // The no_program_rule sentence when the program has no rule.
  Result<> remove(std::string_view program_path);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  [[nodiscard]] const RuleBook& book() const { return book_; }
  [[nodiscard]] std::optional<KeptAside> kept_aside();

 private:
  Result<> write(const std::vector<ProgramRule>& rules);
  void keep_aside(const std::string& reason);

  std::mutex mutex_;  // one change at a time, file and book together
  RuleBook& book_;
  std::filesystem::path file_;
  Log log_;
  std::optional<KeptAside> kept_aside_;
};

}  // namespace tarnly::engine

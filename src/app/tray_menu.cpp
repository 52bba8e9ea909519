/*
 * Turns the windows kept hidden into the lines a tray menu shows. HiddenOrder puts the given list
 * newest first by remembering window ids from one call to the next, and compose_tray_entries
 * labels the front of that list and counts the rest. Only HiddenOrder keeps state; composing again
 * from the same arguments gives equal entries, so a caller can compare them to see whether the
 * menu changed.
 */
#include "app/tray_menu.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tarnly::app {
namespace {

// Whether `byte` starts a character in UTF-8 (the engine's titles are valid UTF-8).
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }

std::string cut_to_characters(const std::string& text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!starts_character(text[at])) continue;
    // Cuts only when one more character starts, so a text of exactly the limit stays whole, and
    // the cut never splits a multi-byte character: with a limit of 3, "abcd" gives "abc…" and
    // "abc" is unchanged.
    if (seen == characters) return text.substr(0, at) + "…";
    ++seen;
  }
  return text;
}

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<engine::WindowInfo> HiddenOrder::arrange(std::vector<engine::WindowInfo> now) {
  std::unordered_map<std::string, std::size_t> age;  // 0 is the oldest
  for (std::size_t at = 0; at < oldest_first_.size(); ++at) age.emplace(oldest_first_[at], at);
  // Oldest first: the known windows in their order, then the new ones, the first given
  // last (several at once are listed as given). A stable sort keeps the given order.
  std::stable_sort(now.begin(), now.end(), [&](const engine::WindowInfo& a, const engine::WindowInfo& b) {
    const auto known_a = age.find(a.id);
    const auto known_b = age.find(b.id);
    // Two new windows compare as equal, which leaves their given order to the stable sort.
    if (known_a == age.end() || known_b == age.end()) return known_a != age.end() && known_b == age.end();
    return known_a->second < known_b->second;
  });
  const auto first_new = std::find_if(now.begin(), now.end(), [&](const auto& w) { return !age.contains(w.id); });
  // With A, B remembered and C, B, D, A given, the sort makes A, B, C, D; this makes A, B, D, C,
  // which is remembered, and the last reverse answers C, D, B, A.
  std::reverse(first_new, now.end());
  oldest_first_.clear();
  for (const auto& window : now) oldest_first_.push_back(window.id);
  std::reverse(now.begin(), now.end());
  return now;
}

std::string hidden_line_label(const engine::WindowInfo& window) {
  std::string label = cut_to_characters(window.title, max_title_characters);
  const std::string program = file_name(window.program_path);
  if (!program.empty()) label += " — " + program;
  return label;
}

TrayEntries compose_tray_entries(const std::vector<engine::WindowInfo>& hidden_newest_first,
                                 const commands::CountedText& more, const std::string& restore_all_label,
                                 bool anything_changed) {
  TrayEntries entries;
  const std::size_t shown = std::min(hidden_newest_first.size(), max_hidden_lines);
  for (std::size_t at = 0; at < shown; ++at)
    entries.hidden.push_back({hidden_newest_first[at].id, hidden_line_label(hidden_newest_first[at])});
  // With 18 hidden windows, 15 get a line and the text is counted for 3.
  if (hidden_newest_first.size() > shown) entries.more = more.for_count(hidden_newest_first.size() - shown);
  if (anything_changed) entries.restore_all = restore_all_label;
  return entries;
}

}  // namespace tarnly::app

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commands/counted_text.hpp"
#include "engine/window_info.hpp"

namespace tarnly::app {

// The tray menu's lines between `show` and `quit` that change with the windows, the same
// for every shell: the windows kept hidden (each brings its window back, the newest
// first), a line that opens the Hidden windows view for the rest, and the line that puts
// every window back as quitting would.
struct TrayHiddenLine {
  std::string id;     // the window id, as list_hidden_windows writes it
  std::string label;  // title and program

  friend bool operator==(const TrayHiddenLine&, const TrayHiddenLine&) = default;
};

struct TrayEntries {
  std::vector<TrayHiddenLine> hidden;  // newest first, at most max_hidden_lines
  std::string more;                    // "…and N more"; empty when every hidden window has its line
  std::string restore_all;             // empty while nothing is changed

  friend bool operator==(const TrayEntries&, const TrayEntries&) = default;
};

// A menu longer than a screen is no way back: the rest is in the Hidden windows view.
inline constexpr std::size_t max_hidden_lines = 15;
// Titles are cut to this many characters in the menu; the view shows them whole.
inline constexpr std::size_t max_title_characters = 60;

// The order windows were hidden in, so the menu lists the newest first although the
// engine keeps them by handle. Not thread-safe: its owner serialises.
class HiddenOrder {
 public:
  // `now` is every hidden window; the answer is the same windows, newest first. One not
  // seen at the last call is newer than every other (several at once, as a program's
  // windows are: in the order given); one gone is forgotten, so hiding it again makes it
  // the newest.
  std::vector<engine::WindowInfo> arrange(std::vector<engine::WindowInfo> now);

 private:
  std::vector<std::string> oldest_first_;  // window ids
};

// "Title — program" (the program's file name), the title cut to max_title_characters.
[[nodiscard]] std::string hidden_line_label(const engine::WindowInfo& window);

// The entries for `hidden_newest_first`; `more` is counted by the windows left out.
[[nodiscard]] TrayEntries compose_tray_entries(const std::vector<engine::WindowInfo>& hidden_newest_first,
                                               const commands::CountedText& more, const std::string& restore_all_label,
                                               bool anything_changed);

}  // namespace tarnly::app

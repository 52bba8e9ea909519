/*
 * Turns what a window backend reports into WindowInfo records, as a sorted list or for one handle.
 * Both paths end in make_record(), which formats the id and looks up the program's path. The list
 * leaves out windows whose cut title is empty, while a single window gets a placeholder title
 * instead.
 */
#include <algorithm>
#include <numeric>

#include "engine/engine.hpp"
#include "engine/text.hpp"

namespace tarnly::engine {
namespace {

constexpr std::string_view untitled_window = "（无标题窗口）";

WindowInfo make_record(WindowBackend& backend, WindowHandle window, std::string title, std::uint32_t process_id,
                       bool topmost) {
  return WindowInfo{
      .id = format_window_id(window),
      .title = std::move(title),
      .process_id = process_id,
      .program_path = process_image_path(backend, process_id),
      .is_topmost = topmost,
  };
}

}  // namespace

std::vector<WindowInfo> enumerate_windows(WindowBackend& backend) {
  const std::uint32_t own_process = backend.current_process_id();
  std::vector<WindowInfo> windows;
  for (const WindowFacts& facts : backend.top_level_windows()) {
    if (!facts.visible || !facts.application) continue;
    const std::u16string_view title = text::cut_title(facts.title);
    if (title.empty()) continue;
    // Process id 0 is treated as unknown, and the engine's own windows are not listed.
    if (facts.process_id == 0 || facts.process_id == own_process) continue;
    windows.push_back(make_record(backend, facts.handle, text::utf16_to_utf8(title), facts.process_id, facts.topmost));
  }
  sort_by_title(windows);
  return windows;
}

// Applies none of the list's filters: a hidden window or one of this process is described too.
Result<WindowInfo> describe_window(WindowBackend& backend, WindowHandle window) {
  const std::optional<WindowDescription> description = backend.describe(window);
  if (!description) return failure(EngineError::window_closed);
  const std::u16string_view cut = text::cut_title(description->title);
  std::string text_title = cut.empty() ? std::string(untitled_window) : text::utf16_to_utf8(cut);
  return make_record(backend, window, std::move(text_title), description->process_id, description->topmost);
}

std::string process_image_path(WindowBackend& backend, std::uint32_t process_id) {
  return text::to_lower(backend.process_executable_path(process_id));
}

void sort_by_title(std::vector<WindowInfo>& windows) {
  // Lower-case every title once rather than at each comparison.
  std::vector<std::string> keys;
  keys.reserve(windows.size());
  for (const WindowInfo& window : windows) keys.push_back(text::to_lower(window.title));
  // Sorts indices so that keys and windows stay paired: keys "b", "a", "c" give the order 1, 0, 2.
  std::vector<std::size_t> order(windows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so windows with equal keys keep the order they came in. Compared unsigned, byte 0xC3
  // (195) sorts after 'z' (122); as signed char it would be -61 and come first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // std::string compares char, which is signed here; UTF-8 order needs unsigned bytes.
    return std::lexicographical_compare(
        keys[a].begin(), keys[a].end(), keys[b].begin(), keys[b].end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  std::vector<WindowInfo> sorted;
  sorted.reserve(windows.size());
  // Each index occurs once in `order`, so no window is moved from twice.
  for (const std::size_t index : order) sorted.push_back(std::move(windows[index]));
  windows = std::move(sorted);
}

}  // namespace tarnly::engine

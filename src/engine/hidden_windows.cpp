#include <map>
#include <set>
#include <span>
#include <vector>

#include "engine/engine.hpp"
#include "engine/text.hpp"

namespace tarnly::engine {
namespace {

// The windows of `hidden` that are still on screen once the backend was asked to hide
// them: a desktop may decline (GNOME keeps a modal dialog or a window left out of the
// taskbar, KWin a transient whose main window is shown), and a window that is still
// there must not be reported, listed or kept as hidden.
std::set<WindowHandle> still_shown(WindowBackend& backend, std::span<const WindowHandle> hidden) {
  std::set<WindowHandle> shown;
  for (const VisibleWindow& window : backend.visible_windows(hidden)) shown.insert(window.handle);
  return shown;
}

// Puts back what a declined hide left: the backend's own mark (showing removes it) and
// the journal's entry. The registry entry is the caller's.
void take_back(WindowBackend& backend, WindowChanges& state, WindowHandle window) {
  backend.show_window(window, ShowCommand::restore);
  state.journal.drop(window, ChangeKind::hidden);
}

}  // namespace

Result<Done> hide_window(WindowBackend& backend, WindowChanges& state, WindowHandle window) {
  return state.hidden_windows.locked([&](auto& registry) -> Result<Done> {
    // Checked under the lock: only this decides whether the window is hidden.
    const std::vector<VisibleWindow> visible = backend.visible_windows(std::span(&window, 1));
    if (visible.empty())
      return failure(backend.is_window(window) ? EngineError::closed_or_hidden : EngineError::window_closed);
    // No change without its record: a crash would lose the window.
    if (auto noted = state.journal.note_hidden(backend, window, visible.front().process_id); !noted.ok()) return noted;
    backend.show_window(window, ShowCommand::hide);
    if (still_shown(backend, std::span(&window, 1)).contains(window)) {
      take_back(backend, state, window);
      return failure(EngineError::hide_refused);
    }
    // Described once it is out of sight (the record is the same): a hotkey press waits
    // for nothing it can do without.
    auto description = describe_window(backend, window);
    if (description.ok()) {
      registry.insert_or_assign(window, std::move(description.value()));
    } else {
      state.journal.drop(window, ChangeKind::hidden);  // closed meanwhile: nothing is left to show again
    }
    return Done{};
  });
}

Result<std::vector<WindowInfo>> list_hidden_windows(WindowBackend& backend, WindowChanges& state) {
  return state.hidden_windows.locked([&](auto& registry) -> Result<std::vector<WindowInfo>> {
    std::erase_if(registry, [&](const auto& entry) {
      if (backend.is_window(entry.first)) return false;
      state.journal.drop(entry.first, ChangeKind::hidden);
      return true;
    });
    std::vector<WindowInfo> windows;
    windows.reserve(registry.size());
    for (const auto& [window, info] : registry) windows.push_back(info);
    sort_by_title(windows);
    return windows;
  });
}

Result<Done> restore_hidden_window(WindowBackend& backend, WindowChanges& state, WindowHandle window) {
  return state.hidden_windows.locked([&](auto& registry) -> Result<Done> {
    const auto found = registry.find(window);
    if (found == registry.end()) return failure(EngineError::not_in_hidden_list);
    registry.erase(found);
    state.journal.drop(window, ChangeKind::hidden);
    if (!backend.is_window(window)) return failure(EngineError::hidden_window_closed);
    backend.show_window(window, ShowCommand::restore);
    return Done{};
  });
}

Result<std::uint32_t> hide_program_windows(WindowBackend& backend, WindowChanges& state,
                                           std::string_view program_path) {
  const std::string target = text::to_lower(program_path);
  // Remembered first, so that a window the program opens from now on is hidden too.
  bool newly_marked = false;
  if (!target.empty()) {
    const auto marked = state.hidden_programs.locked([&](auto& programs) -> Result<Done> {
      newly_marked = programs.insert_or_assign(target, HiddenProgram{}).second;
      return Done{};
    });
    if (!marked.ok()) return marked.failure();
  }
  // A refusal changes nothing, the program's mark included.
  const auto unmark = [&] {
    if (!newly_marked) return;
    (void)state.hidden_programs.locked([&](auto& programs) -> Result<Done> {
      programs.erase(target);
      return Done{};
    });
  };
  std::vector<WindowInfo> matches = enumerate_windows(backend);
  std::erase_if(matches, [&](const WindowInfo& w) { return w.program_path.empty() || w.program_path != target; });

  std::vector<WindowHandle> handles;
  std::map<WindowHandle, WindowInfo> by_handle;
  for (WindowInfo& match : matches) {
    const auto window = parse_window_id(match.id);
    if (!window) {
      unmark();
      return failure(EngineError::invalid_window_id);
    }
    handles.push_back(*window);
    by_handle.insert_or_assign(*window, std::move(match));
  }

  auto hidden = state.hidden_windows.locked([&](auto& registry) -> Result<std::uint32_t> {
    // Checked again under the lock, all at once.
    const std::vector<VisibleWindow> visible = backend.visible_windows(handles);
    {
      // One journal write for the program, before any of its windows goes.
      Journal::Batch batch(state.journal);
      for (const VisibleWindow& window : visible) {
        if (auto noted = state.journal.note_hidden(backend, window.handle, window.process_id); !noted.ok())
          return noted.failure();
      }
      if (auto written = batch.write(); !written.ok()) return written.failure();
    }
    std::vector<WindowHandle> hiding;
    for (const VisibleWindow& window : visible) {
      registry.insert_or_assign(window.handle, std::move(by_handle.at(window.handle)));
      hiding.push_back(window.handle);
    }
    backend.hide_windows(hiding);
    // A window the desktop kept on screen is not counted, listed or kept.
    const std::set<WindowHandle> shown = still_shown(backend, hiding);
    for (const WindowHandle window : shown) {
      registry.erase(window);
      take_back(backend, state, window);
    }
    // Nothing hidden because the desktop declined it all is a refusal, not "none found".
    if (!hiding.empty() && shown.size() == hiding.size()) return failure(EngineError::hide_refused);
    return static_cast<std::uint32_t>(hiding.size() - shown.size());
  });
  if (!hidden.ok()) unmark();
  return hidden;
}

Result<std::uint32_t> show_program_windows(WindowBackend& backend, WindowChanges& state,
                                           std::string_view program_path) {
  const std::string target = text::to_lower(program_path);
  // Forgotten first: a window that appears while the others are shown stays visible.
  if (!target.empty()) {
    const auto unmarked = state.hidden_programs.locked([&](auto& programs) -> Result<Done> {
      programs.erase(target);
      return Done{};
    });
    if (!unmarked.ok()) return unmarked.failure();
  }
  return state.hidden_windows.locked([&](auto& registry) -> Result<std::uint32_t> {
    if (target.empty()) return std::uint32_t{0};
    std::vector<WindowHandle> selected;
    for (const auto& [window, info] : registry) {
      if (info.program_path == target) selected.push_back(window);
    }
    std::uint32_t count = 0;
    for (const WindowHandle window : selected) {
      if (backend.is_window(window)) {
        backend.show_window(window, ShowCommand::restore);
        ++count;
      }
      registry.erase(window);
      state.journal.drop(window, ChangeKind::hidden);
    }
    return count;
  });
}

}  // namespace tarnly::engine

#include <vector>

#include "engine/engine.hpp"

namespace tarnly::engine {

Result<Done> set_window_click_through(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                      bool click_through) {
  return state.click_through.locked([&](auto& registry) -> Result<Done> {
    const auto found = registry.find(window);
    if (!click_through) {
      if (found == registry.end()) return Done{};  // already takes its clicks
      if (!backend.is_window(window)) {
        registry.erase(found);
        state.journal.drop(window, ChangeKind::click_through);
        return failure(EngineError::window_closed);
      }
      if (!backend.put_back_input(window, found->second)) return failure(EngineError::restore_display_failed);
      registry.erase(found);
      state.journal.drop(window, ChangeKind::click_through);
      return Done{};
    }
    // Checked before anything is read or recorded; turning it off needs no such check.
    if (!backend.abilities().click_through) return failure(EngineError::no_click_through);
    if (found != registry.end()) {
      if (!backend.is_window(window)) return failure(EngineError::window_closed);
      // Again: a desktop may have given the window its input back meanwhile.
      return backend.set_click_through(window) ? Result<Done>(Done{}) : failure(EngineError::click_through_refused);
    }
    std::optional<std::string> before = backend.read_input(window);
    if (!before) return failure(EngineError::window_closed);
    // No change without its record: a window nobody can click is lost after a crash.
    if (auto noted = state.journal.note_click_through(backend, window, *before); !noted.ok()) return noted;
    registry.emplace(window, *before);
    if (backend.set_click_through(window)) return Done{};
    (void)backend.put_back_input(window, *before);  // a half-done change is taken back
    registry.erase(window);
    state.journal.drop(window, ChangeKind::click_through);
    return failure(EngineError::click_through_refused);
  });
}

Result<std::vector<WindowInfo>> list_click_through_windows(WindowBackend& backend, WindowChanges& state) {
  return state.click_through.locked([&](auto& registry) -> Result<std::vector<WindowInfo>> {
    std::vector<WindowInfo> windows;
    windows.reserve(registry.size());
    std::erase_if(registry, [&](const auto& entry) {
      auto described = describe_window(backend, entry.first);
      if (described.ok()) {
        windows.push_back(std::move(described.value()));
        return false;
      }
      state.journal.drop(entry.first, ChangeKind::click_through);  // closed: nothing is left to put back
      return true;
    });
    sort_by_title(windows);
    return windows;
  });
}

Result<std::uint32_t> clear_click_through(WindowBackend& backend, WindowChanges& state) {
  return state.click_through.locked([&](auto& registry) -> Result<std::uint32_t> {
    std::uint32_t put_back = 0;
    // A window whose input could not be put back stays listed, so it can be tried again.
    std::erase_if(registry, [&](const auto& entry) {
      const WindowHandle window = entry.first;
      if (backend.is_window(window) && state.journal.same_window(backend, window)) {
        if (!backend.put_back_input(window, entry.second)) return false;
        ++put_back;
      }
      state.journal.drop(window, ChangeKind::click_through);
      return true;
    });
    return put_back;
  });
}

}  // namespace tarnly::engine

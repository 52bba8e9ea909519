#include <vector>

#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

// Visits a snapshot of the handles, so that undoing may remove entries as it goes.
template <class Map, class Undo>
void undo_each(Map& registry, Undo&& undo) {
  std::vector<WindowHandle> handles;
  handles.reserve(registry.size());
  for (const auto& entry : registry) handles.push_back(entry.first);
  for (const WindowHandle window : handles) {
    undo(window, registry.at(window));
    registry.erase(window);
  }
}

}  // namespace

void restore_all(WindowBackend& backend, OpacityState& state) {
  Journal& journal = state.journal;
  // Modes first: nothing switches a window's opacity while it is put back.
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    followed.clear();
    return Done{};
  });
  backend.follow({}, false);
  // Click-through first: a window that takes no clicks is the one the user cannot reach.
  (void)state.click_through.locked([&](auto& registry) -> Result<Done> {
    undo_each(registry, [&](WindowHandle window, const std::string& input_before) {
      if (backend.is_window(window) && journal.same_window(backend, window))
        (void)backend.put_back_input(window, input_before);
      journal.drop_click_through(window);
    });
    return Done{};
  });
  // A broken registry answers lock_unavailable and is skipped; the next phase still runs.
  (void)state.saved_layering.locked([&](auto& registry) -> Result<Done> {
    undo_each(registry, [&](WindowHandle window, const SavedLayering& saved) {
      // A closed window's id may now name another program's window: never touch that one.
      if (journal.same_window(backend, window)) (void)restore_layering(backend, window, saved);
      journal.drop_layering(window);
    });
    return Done{};
  });
  (void)state.saved_topmost.locked([&](auto& registry) -> Result<Done> {
    undo_each(registry, [&](WindowHandle window, bool was_topmost) {
      if (backend.is_window(window) && journal.same_window(backend, window))
        (void)backend.set_topmost(window, was_topmost);
      journal.drop_topmost(window);
    });
    return Done{};
  });
  // No program stays hidden: a window appearing from now on is left alone.
  (void)state.hidden_programs.locked([&](auto& programs) -> Result<Done> {
    programs.clear();
    return Done{};
  });
  (void)state.hidden_windows.locked([&](auto& registry) -> Result<Done> {
    undo_each(registry, [&](WindowHandle window, const WindowInfo&) {
      // The same judgement as the guardian's: a window that still carries our mark is
      // shown even when its process cannot be read again.
      if (backend.is_window(window) && journal.same_window(backend, window))
        backend.show_window(window, ShowCommand::restore);
      journal.drop_hidden(window);
    });
    return Done{};
  });
}

}  // namespace tarnly::engine

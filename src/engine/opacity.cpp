/*
 * Changes and restores the opacity and the on-top state of other programs' windows. Each first
 * change saves the original state in a registry and notes it in the journal before the window is
 * touched; an opacity restore puts the window back first and forgets the records afterwards. The
 * registry's lock is held throughout such a step, with the journal's own lock taken inside it. The
 * opacity a user asked for is kept apart in followed_opacity, whose lock is never held together
 * with that of saved_layering here.
 */
#include <algorithm>

#include "engine/engine.hpp"

namespace tarnly::engine {

// Maps 0 to 100 percent onto 0 to 255; adding 50 before the division rounds to the nearest step.
// 50 gives (12750 + 50) / 100 = 128, and 100 gives 255. Larger input is clamped, so the result
// always fits a byte.
std::uint8_t percent_to_alpha(std::uint32_t percent) {
  const auto p = static_cast<std::uint16_t>(std::min<std::uint32_t>(percent, 100));
  const auto alpha = static_cast<std::uint16_t>((p * 255 + 50) / 100);
  return static_cast<std::uint8_t>(alpha & 0xFF);
}

Result<Done> set_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                std::uint32_t percent) {
  percent = std::min<std::uint32_t>(percent, 100);
  // A window its mode shows opaque stays so; the new opacity shows once the mode lets it.
  const Result<bool> opaque = state.followed_opacity.locked([&](auto& followed) -> Result<bool> {
    const auto found = followed.find(window);
    return found != followed.end() && found->second.opaque;
  });
  // With a mode holding the window opaque, asking for 40 shows 100 but still remembers 40 below. A
  // failure returns first, so an opacity that could not be shown is not remembered.
  if (auto shown = show_window_opacity(backend, state, window, opaque.ok() && *opaque ? 100 : percent); !shown)
    return shown;
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    followed[window].percent = percent;
    return Done{};
  });
  return Done{};
}

// Three outcomes of set_opacity() are told apart: done keeps the records, refused drops those made
// by this call, and anything else tries to put the original opacity back.
Result<Done> show_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                 std::uint32_t percent) {
  const std::uint8_t alpha = percent_to_alpha(percent);
  return state.saved_layering.locked([&](auto& registry) -> Result<Done> {
    const auto found = registry.find(window);
    const bool existed = found != registry.end();
    // A first change reads the window once: whether it exists, its opacity, its process.
    OpacityReading reading;
    if (!existed) {
      reading = backend.read_opacity(window);
      if (!reading.exists) return failure(EngineError::window_closed);
    } else if (!backend.is_window(window)) {
      return failure(EngineError::window_closed);
    }
    // Checked before anything is recorded or changed; restoring needs no compositor.
    if (!backend.abilities().opacity_visible) return failure(EngineError::no_compositor);

    SavedLayering saved;
    if (existed) {
      // The original is the one from before the first change: after 50 and then 30 percent, a
      // restore still returns to the opacity the window had before the 50.
      saved = found->second;
    } else {
      if (!reading.readable) return failure(EngineError::layered_state_unreadable);
      saved.opacity_before = reading.opacity;
      // No change without its record.
      if (auto noted = state.journal.note_layering(backend, window, saved, reading.process_id); !noted.ok())
        return noted;
      registry.emplace(window, saved);
    }

    const OpacityChange change = backend.set_opacity(window, alpha, saved.opacity_before);
    if (change == OpacityChange::done) return Done{};
    if (change == OpacityChange::refused) {
      // An entry from an earlier change stays, because that change is still in force and needs its
      // original.
      if (!existed) {
        registry.erase(window);
        state.journal.drop(window, ChangeKind::opacity);
      }
      return failure(EngineError::style_change_refused);
    }
    const bool restored = restore_layering(backend, window, saved);
    // A failed restore of an older entry keeps it, so a later restore can try again.
    if (!existed || restored) {
      registry.erase(window);
      state.journal.drop(window, ChangeKind::opacity);
    }
    return failure(EngineError::opacity_unsupported);
  });
}

Result<Done> restore_window_opacity(WindowBackend& backend, WindowChanges& state, WindowHandle window) {
  const Result<Done> restored = state.saved_layering.locked([&](auto& registry) -> Result<Done> {
    const auto found = registry.find(window);
    if (found == registry.end()) return failure(EngineError::window_not_modified);
    // The entry is kept on failure, so the original is not lost and a restore can be tried again.
    if (!restore_layering(backend, window, found->second)) return failure(EngineError::restore_display_failed);
    registry.erase(found);
    state.journal.drop(window, ChangeKind::opacity);
    return Done{};
  });
  if (!restored) return restored;
  // The window has its own opacity again: a mode has nothing left to switch.
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    const auto found = followed.find(window);
    if (found == followed.end()) return Done{};
    // In fixed mode the entry has nothing left to hold; in other modes it stays, so the window's
    // mode outlives the restore.
    if (found->second.mode == OpacityMode::fixed) {
      followed.erase(found);
    } else {
      found->second.percent.reset();
      found->second.opaque = false;
    }
    return Done{};
  });
  return Done{};
}

// Also false for a window that has closed.
bool restore_layering(WindowBackend& backend, WindowHandle window, const SavedLayering& saved) {
  return backend.is_window(window) && backend.put_back_opacity(window, saved.opacity_before);
}

Result<Done> set_window_topmost(WindowBackend& backend, WindowChanges& state, WindowHandle window, bool topmost) {
  return state.saved_topmost.locked([&](auto& registry) -> Result<Done> {
    if (!backend.is_window(window)) return failure(EngineError::window_closed);
    // The false is a placeholder, replaced by the real state on the next line while the registry
    // is still locked. For a known window the saved original is left as it is.
    const auto [saved, added] = registry.try_emplace(window, false);
    if (added) saved->second = backend.is_topmost(window);
    // No change without its record.
    if (auto noted = state.journal.note_topmost(backend, window, saved->second); !noted.ok()) {
      // Takes back only what this call added; an older original must survive a failed note.
      if (added) registry.erase(saved);
      return noted;
    }
    if (!backend.set_topmost(window, topmost)) return failure(EngineError::topmost_refused);
    return Done{};
  });
}

}  // namespace tarnly::engine

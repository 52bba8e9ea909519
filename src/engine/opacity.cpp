#include <algorithm>

#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

// Win32 reports a failed style write as a previous style of 0 together with a
// non-zero last error; 0 with no error only means the previous style was 0.
bool style_write_failed(const StyleWrite& write) { return write.previous == 0 && write.last_error != 0; }

SavedLayering read_layering(const std::uint64_t style) {
  SavedLayering saved;
  saved.was_layered = (style & ws_ex_layered) != 0;
  return saved;
}

}  // namespace

std::uint8_t percent_to_alpha(std::uint32_t percent) {
  const auto p = static_cast<std::uint16_t>(std::min<std::uint32_t>(percent, 100));
  const auto alpha = static_cast<std::uint16_t>((p * 255 + 50) / 100);
  return static_cast<std::uint8_t>(alpha & 0xFF);
}

Result<Done> set_window_opacity(WindowBackend& backend, OpacityState& state, WindowHandle window,
                                 std::uint32_t percent) {
  const std::uint8_t alpha = percent_to_alpha(percent);
  return state.saved_layering.locked([&](auto& registry) -> Result<Done> {
    if (!backend.is_window(window)) return failure(EngineError::window_closed);
    // Checked before anything is recorded or changed; restoring needs no compositor.
    if (!backend.opacity_visible()) return failure(EngineError::no_compositor);

    const auto found = registry.find(window);
    const bool existed = found != registry.end();
    SavedLayering saved;
    if (existed) {
      saved = found->second;
    } else {
      saved = read_layering(backend.extended_style(window));
      if (saved.was_layered) {
        const auto attributes = backend.layered_attributes(window);
        if (!attributes) return failure(EngineError::layered_state_unreadable);
        saved.color_key = attributes->color_key;
        saved.alpha = attributes->alpha;
        saved.flags = attributes->flags;
        saved.exact_alpha = attributes->exact_alpha;
        saved.has_attributes = true;
      }
      // No change without its record.
      if (auto noted = state.journal.note_layering(backend, window, saved); !noted.ok()) return noted;
      registry.emplace(window, saved);
    }

    const std::uint64_t style = backend.extended_style(window);
    if (style_write_failed(backend.set_extended_style(window, style | ws_ex_layered))) {
      if (!existed) {
        registry.erase(window);
        state.journal.drop_layering(window);
      }
      return failure(EngineError::style_change_refused);
    }

    // A colour key the window used before stays in force.
    const LayeredAttributes next{
        .color_key = saved.color_key,
        .alpha = alpha,
        .flags = saved.has_attributes ? (saved.flags | lwa_alpha) : lwa_alpha,
        .exact_alpha = widen_alpha(alpha),
    };
    if (!backend.set_layered_attributes(window, next)) {
      const bool restored = restore_layering(backend, window, saved);
      // A failed restore of an older entry keeps it, so a later restore can try again.
      if (!existed || restored) {
        registry.erase(window);
        state.journal.drop_layering(window);
      }
      return failure(EngineError::opacity_unsupported);
    }
    return Done{};
  });
}

Result<Done> restore_window_opacity(WindowBackend& backend, OpacityState& state, WindowHandle window) {
  return state.saved_layering.locked([&](auto& registry) -> Result<Done> {
    const auto found = registry.find(window);
    if (found == registry.end()) return failure(EngineError::window_not_modified);
    if (!restore_layering(backend, window, found->second)) return failure(EngineError::restore_display_failed);
    registry.erase(found);
    state.journal.drop_layering(window);
    return Done{};
  });
}

bool restore_layering(WindowBackend& backend, WindowHandle window, const SavedLayering& saved) {
  if (!backend.is_window(window)) return false;
  const std::uint64_t style = backend.extended_style(window);
  if (saved.was_layered) {
    if (style_write_failed(backend.set_extended_style(window, style | ws_ex_layered))) return false;
    return !saved.has_attributes || backend.set_layered_attributes(window, saved.attributes());
  }
  // Dropping the layered style ends the layering; no attributes to put back.
  return !style_write_failed(backend.set_extended_style(window, style & ~ws_ex_layered));
}

Result<Done> set_window_topmost(WindowBackend& backend, OpacityState& state, WindowHandle window, bool topmost) {
  return state.saved_topmost.locked([&](auto& registry) -> Result<Done> {
    if (!backend.is_window(window)) return failure(EngineError::window_closed);
    const std::uint64_t style = backend.extended_style(window);
    const auto [saved, added] = registry.try_emplace(window, (style & ws_ex_topmost) != 0);
    // No change without its record.
    if (auto noted = state.journal.note_topmost(backend, window, saved->second); !noted.ok()) {
      if (added) registry.erase(saved);
      return noted;
    }
    if (!backend.set_topmost(window, topmost)) return failure(EngineError::topmost_refused);
    return Done{};
  });
}

}  // namespace tarnly::engine

/*
 * Shows a window at full opacity or at its set percent, depending on a mode and on pointer or
 * activation news. The entries sit in followed_opacity, keyed by window, and are touched here
 * inside locked() calls. Setting a mode records it and, if something changed, tells the backend
 * anew what to follow; the news that comes back flips the opaque flag of the entries concerned.
 * Both paths collect the percents to show while inside locked() and pass them to the backend after
 * it has returned.
 */
#include <utility>
#include <vector>

#include "engine/engine.hpp"

namespace tarnly::engine {
namespace {

// What a window should show once its opaque flag changed: nothing without a set opacity.
using Showing = std::vector<std::pair<WindowHandle, std::uint32_t>>;

void show(WindowBackend& backend, WindowChanges& state, const Showing& showing) {
  // A window may close at any moment: its entry goes at the next follow_now().
  for (const auto& [window, percent] : showing) (void)show_window_opacity(backend, state, window, percent);
}

// Tells the backend what to follow now; closed windows are forgotten on the way.
void follow_now(WindowBackend& backend, WindowChanges& state) {
  std::vector<WindowHandle> pointer;
  bool active = false;
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    // Purged before collecting: a closed window would otherwise stay in the pointer list, or keep
    // `active` true with no open window needing it.
    std::erase_if(followed, [&](const auto& entry) { return !backend.is_window(entry.first); });
    for (const auto& [window, entry] : followed) {
      if (entry.mode == OpacityMode::pointer) pointer.push_back(window);
      if (entry.mode == OpacityMode::active) active = true;
    }
    return Done{};
  });
  // The backend gets the whole current state, not a difference: an empty list and false once no
  // entry has either mode.
  backend.follow(pointer, active);
}

}  // namespace

std::string_view to_string(OpacityMode mode) {
  switch (mode) {
    case OpacityMode::fixed:
      return "fixed";
    case OpacityMode::pointer:
      return "pointer";
    case OpacityMode::active:
      return "active";
  }
  return "fixed";
}

std::optional<OpacityMode> parse_opacity_mode(std::string_view text) {
  // Goes through to_string, so each name is spelled in one place. The match is exact: "Pointer"
  // gives nullopt.
  for (const OpacityMode mode : {OpacityMode::fixed, OpacityMode::pointer, OpacityMode::active}) {
    if (text == to_string(mode)) return mode;
  }
  return std::nullopt;
}

Result<Done> set_window_opacity_mode(WindowBackend& backend, WindowChanges& state, WindowHandle window,
                                     OpacityMode mode) {
  // Checked before anything is recorded; going back to fixed works everywhere.
  if (!backend.abilities().follows(mode)) return failure(EngineError::no_opacity_mode);
  if (!backend.is_window(window)) return failure(EngineError::window_closed);
  // The window may already be the active one, so its starting state is read here. In pointer mode
  // the flag starts false and waits for a pointer_entered.
  const bool opaque = mode == OpacityMode::active && backend.active_window() == window;
  Showing showing;
  const auto changed = state.followed_opacity.locked([&](auto& followed) -> Result<bool> {
    // An entry that exists is kept with its percent; try_emplace makes a new one just for an
    // unknown window.
    const auto [found, added] = followed.try_emplace(window);
    FollowedOpacity& entry = found->second;
    const OpacityMode before = entry.mode;
    entry.mode = mode;
    // With 40 percent set, turning opaque shows 100 and turning back shows 40. Without a percent
    // nothing is shown, but the flag is still recorded.
    if (entry.opaque != opaque && entry.percent) showing.emplace_back(window, opaque ? 100 : *entry.percent);
    entry.opaque = opaque;
    // A fixed entry without a percent holds nothing worth keeping. The erase invalidates `entry`,
    // which is why the result below uses the copy in `before`.
    if (mode == OpacityMode::fixed && !entry.percent) followed.erase(found);
    return added || before != mode;
  });
  if (!changed) return changed.failure();
  show(backend, state, showing);
  if (*changed) follow_now(backend, state);
  return Done{};
}

OpacityMode opacity_mode_of(WindowChanges& state, WindowHandle window) {
  // A window without an entry counts as fixed, and so does a failed locked() call.
  const auto mode = state.followed_opacity.locked([&](auto& followed) -> Result<OpacityMode> {
    const auto found = followed.find(window);
    return found == followed.end() ? OpacityMode::fixed : found->second.mode;
  });
  return mode.ok() ? *mode : OpacityMode::fixed;
}

void opacity_followed(WindowBackend& backend, WindowChanges& state, const FollowNews& news) {
  Showing showing;
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    for (auto& [window, entry] : followed) {
      bool opaque = entry.opaque;
      // One activation concerns all entries in active mode: going from window A to B returns A to
      // its percent and raises B to 100. Pointer news concerns just the window it names.
      if (entry.mode == OpacityMode::active && news.kind == FollowNews::Kind::activated) {
        opaque = window == news.window;
      } else if (entry.mode == OpacityMode::pointer && window == news.window) {
        if (news.kind == FollowNews::Kind::pointer_entered) opaque = true;
        if (news.kind == FollowNews::Kind::pointer_left) opaque = false;
      }
      // Repeated news changes nothing, so it causes no backend call.
      if (opaque == entry.opaque) continue;
      entry.opaque = opaque;
      if (entry.percent) showing.emplace_back(window, opaque ? 100 : *entry.percent);
    }
    return Done{};
  });
  show(backend, state, showing);
}

}  // namespace tarnly::engine

#include "engine/change_kinds.hpp"
#include "engine/engine.hpp"

namespace tarnly::engine {

void restore_all(WindowBackend& backend, WindowChanges& state) {
  // Modes first: nothing switches a window's opacity while it is put back.
  (void)state.followed_opacity.locked([&](auto& followed) -> Result<Done> {
    followed.clear();
    return Done{};
  });
  backend.follow({}, false);
  // No program stays hidden: a window appearing from now on is left alone.
  (void)state.hidden_programs.locked([&](auto& programs) -> Result<Done> {
    programs.clear();
    return Done{};
  });
  // Judged once, before anything is put back: the same judgement as the guardian's, so a
  // window that still carries our mark is put back even when its process cannot be read
  // again, and showing it (which takes the mark away) does not lose its other changes.
  const std::set<WindowHandle> ours = state.journal.windows_still_recorded(backend);
  for (const ChangeKindRow& kind : change_kinds()) kind.put_back_registered(backend, state, ours);
}

}  // namespace tarnly::engine

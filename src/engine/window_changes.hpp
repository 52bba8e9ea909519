#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine/errors.hpp"
#include "engine/journal.hpp"
#include "engine/saved_layering.hpp"
#include "engine/window_backend.hpp"
#include "engine/window_id.hpp"
#include "engine/window_info.hpp"

namespace tarnly::engine {

// One registry of recorded changes behind its own lock. An operation that leaves
// abnormally while holding the lock marks the registry broken for good: its contents
// may be half-changed, so every later operation is refused instead.
template <class Value, class Key = WindowHandle>
class Registry {
 public:
  using Map = std::unordered_map<Key, Value>;

  // Runs work(map) under the lock and answers what it answers; a broken registry
  // answers lock_unavailable without running it.
  template <class Work>
  std::invoke_result_t<Work, Map&> locked(Work&& work) {
    std::lock_guard lock(mutex_);
    if (broken_) return failure(EngineError::lock_unavailable);
    const BreakOnUnwind guard(broken_);
    return std::forward<Work>(work)(map_);
  }

 private:
  class BreakOnUnwind {
   public:
    explicit BreakOnUnwind(bool& broken) : broken_(broken), exceptions_(std::uncaught_exceptions()) {}
    BreakOnUnwind(const BreakOnUnwind&) = delete;
    BreakOnUnwind& operator=(const BreakOnUnwind&) = delete;
    ~BreakOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_) broken_ = true;
    }

   private:
    bool& broken_;
    int exceptions_;
  };

  std::mutex mutex_;
  bool broken_ = false;
  Map map_;
};

// A program whose windows are kept hidden; nothing to remember beyond its path.
struct HiddenProgram {};

// A window's opacity as the user set it, and how it shows (OpacityMode).
struct FollowedOpacity {
  OpacityMode mode = OpacityMode::fixed;
  std::optional<std::uint32_t> percent;  // the set opacity; none while the window has its own
  bool opaque = false;                   // shown opaque now, by its mode
};

// The engine's only state: what the tool has changed, so that it can be undone.
// No operation holds two of these locks at once.
struct WindowChanges {
  Registry<SavedLayering> saved_layering;
  Registry<bool> saved_topmost;  // was the window always-on-top before the first change
  Registry<WindowInfo> hidden_windows;
  // Windows made click-through, with their input as it was before (read_input()).
  Registry<std::string> click_through;
  // Windows with a set opacity or an opacity mode. What undoing needs stays in
  // saved_layering: a mode only switches between the set opacity and opaque.
  Registry<FollowedOpacity> followed_opacity;
  // What undoing needs, for a process other than this one; kept beside the registries.
  Journal journal;
  // Programs hidden as a whole (lower-cased path): their windows that appear later are
  // hidden too, until the program is shown again.
  Registry<HiddenProgram, std::string> hidden_programs;
};

}  // namespace tarnly::engine

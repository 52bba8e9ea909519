#pragma once

#include <optional>

#include "engine/window_backend.hpp"

namespace tarnly::engine {

// What putting a window's opacity back needs: the opacity it had of its own before the
// tool first changed it, or none when it had none.
struct SavedLayering {
  std::optional<WindowOpacity> opacity_before;

  friend bool operator==(const SavedLayering&, const SavedLayering&) = default;
};

}  // namespace tarnly::engine

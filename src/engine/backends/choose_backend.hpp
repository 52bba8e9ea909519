#pragma once

#include <memory>

#include "engine/backends/desktops.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine {

// The backend of this session's desktop row (see desktops()). A Wayland session that no
// row drives gets a backend that only explains.
std::unique_ptr<WindowBackend> choose_backend(const SessionFacts& session);
std::unique_ptr<WindowBackend> choose_backend();

}  // namespace tarnly::engine

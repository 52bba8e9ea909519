#pragma once

#include <cstdint>

#include "engine/window_backend.hpp"

namespace tarnly::engine {

// A window's layered state as it was before the tool first changed its opacity.
struct SavedLayering {
  std::uint32_t color_key = 0;
  std::uint32_t flags = 0;
  std::uint8_t alpha = 255;
  bool was_layered = false;
  bool has_attributes = false;  // color_key, flags and alpha were read from the window
  std::uint32_t exact_alpha = 0xFFFFFFFF;

  [[nodiscard]] LayeredAttributes attributes() const { return {color_key, alpha, flags, exact_alpha}; }
  friend bool operator==(const SavedLayering&, const SavedLayering&) = default;
};

}  // namespace tarnly::engine

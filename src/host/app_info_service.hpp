#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "host/calls.hpp"

namespace tarnly::host {

// shell:app.name, shell:app.version — the compiled-in identity; shell:app.restored_at_start —
// how many windows the start put back that a killed run had left changed;
// shell:app.window_system — the window system whose meaning of a command the page explains
// ("sway"), or empty.
class AppInfoService final : public Service {
 public:
  static const std::array<Operation<AppInfoService>, 4> operations;

  explicit AppInfoService(
      std::function<std::uint32_t()> restored_at_start = [] { return 0U; },
      std::function<std::string()> window_system = [] { return std::string(); })
      : restored_at_start_(std::move(restored_at_start)), window_system_(std::move(window_system)) {}

 private:
  std::function<std::uint32_t()> restored_at_start_;
  std::function<std::string()> window_system_;
};

}  // namespace tarnly::host

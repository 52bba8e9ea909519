#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/calls.hpp"

namespace tarnly::host {

// shell:app.name, shell:app.version — the compiled-in identity; shell:app.restored_at_start —
// how many windows the start put back that a killed run had left changed.
class AppInfoService final : public Service {
 public:
  static const std::array<Operation<AppInfoService>, 3> operations;

  explicit AppInfoService(std::function<std::uint32_t()> restored_at_start = [] { return 0U; })
      : restored_at_start_(std::move(restored_at_start)) {}

 private:
  std::function<std::uint32_t()> restored_at_start_;
};

}  // namespace tarnly::host

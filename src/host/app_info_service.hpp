#pragma once

#include <array>

#include "host/calls.hpp"

namespace tarnly::host {

// shell:app.name, shell:app.version — the compiled-in identity.
class AppInfoService final : public Service {
 public:
  static const std::array<Operation<AppInfoService>, 2> operations;
};

}  // namespace tarnly::host

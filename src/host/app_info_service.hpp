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
// shell:app.log_file — where the log file is ("" when there is none). What the desktop
// lets the tool do is the window command `abilities`.
class AppInfoService final : public Service {
 public:
  static const std::array<Operation<AppInfoService>, 4> operations;

  explicit AppInfoService(
      std::function<std::uint32_t()> restored_at_start = [] { return 0U; }, std::string log_file = {})
      : restored_at_start_(std::move(restored_at_start)), log_file_(std::move(log_file)) {}

 private:
  std::function<std::uint32_t()> restored_at_start_;
  std::string log_file_;
};

}  // namespace tarnly::host

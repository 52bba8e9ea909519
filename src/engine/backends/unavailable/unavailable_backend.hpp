#pragma once

#include <string>
#include <utility>

#include "engine/window_backend.hpp"

namespace tarnly::engine {

// The backend choice's fallback, when this build has no window backend for the session:
// no windows are seen, so nothing is ever changed, and every command answers why.
class UnavailableBackend final : public WindowBackend {
 public:
  explicit UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
  Abilities abilities() override { return {.unavailable_reason = reason_}; }
  std::vector<WindowFacts> top_level_windows() override { return {}; }
  bool is_window(WindowHandle) override { return false; }
  bool is_window_visible(WindowHandle) override { return false; }
  std::optional<WindowDescription> describe(WindowHandle) override { return std::nullopt; }
  std::uint32_t window_process_id(WindowHandle) override { return 0; }
  std::uint32_t current_process_id() override { return 0; }
  std::string process_executable_path(std::uint32_t) override { return {}; }
  OpacityReading read_opacity(WindowHandle) override { return {}; }
  OpacityChange set_opacity(WindowHandle, std::uint8_t, const std::optional<WindowOpacity>&) override {
    return OpacityChange::refused;
  }
  bool put_back_opacity(WindowHandle, const std::optional<WindowOpacity>&) override { return false; }
  bool is_topmost(WindowHandle) override { return false; }
  bool set_topmost(WindowHandle, bool) override { return false; }
  void show_window(WindowHandle, ShowCommand) override {}

 private:
  std::string reason_;
};

}  // namespace tarnly::engine

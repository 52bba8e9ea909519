#pragma once

#include <string>
#include <utility>

#include "engine/window_backend.hpp"

namespace tarnly::shell {

// Stands in when this build has no window backend for the session: no windows
// are seen, so nothing is ever changed and every command answers as for a
// window that is gone.
class UnavailableBackend final : public engine::WindowBackend {
 public:
  explicit UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
  std::string unavailable_reason() override { return reason_; }
  std::vector<engine::WindowFacts> top_level_windows() override { return {}; }
  bool is_window(engine::WindowHandle) override { return false; }
  bool is_window_visible(engine::WindowHandle) override { return false; }
  std::optional<engine::WindowDescription> describe(engine::WindowHandle) override { return std::nullopt; }
  std::uint32_t window_process_id(engine::WindowHandle) override { return 0; }
  std::uint32_t current_process_id() override { return 0; }
  std::string process_executable_path(std::uint32_t) override { return {}; }
  engine::OpacityReading read_opacity(engine::WindowHandle) override { return {}; }
  engine::OpacityChange set_opacity(engine::WindowHandle, std::uint8_t,
                                    const std::optional<engine::WindowOpacity>&) override {
    return engine::OpacityChange::refused;
  }
  bool put_back_opacity(engine::WindowHandle, const std::optional<engine::WindowOpacity>&) override { return false; }
  bool is_topmost(engine::WindowHandle) override { return false; }
  bool set_topmost(engine::WindowHandle, bool) override { return false; }
  void show_window(engine::WindowHandle, engine::ShowCommand) override {}

 private:
  std::string reason_;
};

}  // namespace tarnly::shell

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
  std::u16string window_title(engine::WindowHandle) override { return {}; }
  std::uint32_t window_process_id(engine::WindowHandle) override { return 0; }
  std::uint32_t current_process_id() override { return 0; }
  std::string process_executable_path(std::uint32_t) override { return {}; }
  std::uint64_t extended_style(engine::WindowHandle) override { return 0; }
  engine::StyleWrite set_extended_style(engine::WindowHandle, std::uint64_t) override { return {0, 1400}; }
  std::optional<engine::LayeredAttributes> layered_attributes(engine::WindowHandle) override { return {}; }
  bool set_layered_attributes(engine::WindowHandle, const engine::LayeredAttributes&) override { return false; }
  bool set_topmost(engine::WindowHandle, bool) override { return false; }
  void show_window(engine::WindowHandle, engine::ShowCommand) override {}

 private:
  std::string reason_;
};

}  // namespace tarnly::shell

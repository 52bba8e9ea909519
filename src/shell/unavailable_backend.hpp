#pragma once

#include <string>
#include <utility>

#include "platform/window_backend.hpp"

namespace tarnly::shell {

// Stands in when this build has no window backend for the session: no windows
// are seen, so nothing is ever changed and every command answers as for a
// window that is gone.
class UnavailableBackend final : public platform::WindowBackend {
 public:
  explicit UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
  std::string unavailable_reason() override { return reason_; }
  std::vector<platform::WindowFacts> top_level_windows() override { return {}; }
  bool is_window(platform::WindowHandle) override { return false; }
  bool is_window_visible(platform::WindowHandle) override { return false; }
  std::u16string window_title(platform::WindowHandle) override { return {}; }
  std::uint32_t window_process_id(platform::WindowHandle) override { return 0; }
  std::uint32_t current_process_id() override { return 0; }
  std::string process_executable_path(std::uint32_t) override { return {}; }
  std::uint64_t extended_style(platform::WindowHandle) override { return 0; }
  platform::StyleWrite set_extended_style(platform::WindowHandle, std::uint64_t) override { return {0, 1400}; }
  std::optional<platform::LayeredAttributes> layered_attributes(platform::WindowHandle) override { return {}; }
  bool set_layered_attributes(platform::WindowHandle, const platform::LayeredAttributes&) override { return false; }
  bool set_topmost(platform::WindowHandle, bool) override { return false; }
  void show_window(platform::WindowHandle, platform::ShowCommand) override {}

 private:
  std::string reason_;
};

}  // namespace tarnly::shell

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/window_backend.hpp"

namespace tarnly::engine::windows {

// The window calls on Windows, each a short sequence of Win32 calls. The engine makes
// every decision; this class only reports and changes window state.
class Win32Backend final : public WindowBackend {
 public:
  Win32Backend();
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;
  ~Win32Backend() override;

  std::vector<WindowFacts> top_level_windows() override;

  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  std::optional<WindowDescription> describe(WindowHandle window) override;
  std::uint32_t window_process_id(WindowHandle window) override;
  std::uint32_t current_process_id() override;
  std::string process_executable_path(std::uint32_t process_id) override;

  // Opacity is a layered window's constant alpha: the layered extended style and the
  // layered attributes, with Win32's quirks kept in here.
  OpacityReading read_opacity(WindowHandle window) override;
  OpacityChange set_opacity(WindowHandle window, std::uint8_t alpha,
                            const std::optional<WindowOpacity>& before) override;
  bool put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) override;

  bool is_topmost(WindowHandle window) override;
  bool set_topmost(WindowHandle window, bool topmost) override;
  void show_window(WindowHandle window, ShowCommand command) override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) override;
  // GetForegroundWindow.
  std::optional<WindowHandle> active_window() override;

  // An out-of-context SetWinEventHook for EVENT_OBJECT_SHOW on a thread of its own with
  // a message loop; a top-level application window of another process that is shown is
  // new, unless this backend showed it again itself.
  bool watch_new_windows(WindowAppeared appeared) override;
  void stop_watching() override;

  struct Watch;  // the hook's thread; public for the hook callback

  // Called on the hook's thread for a shown top-level window.
  void shown(Watch& watch, WindowHandle window);

 private:
  std::mutex mutex_;                            // guards the two below
  std::unique_ptr<Watch> watch_;                // while watching
  std::unordered_set<WindowHandle> reshowing_;  // windows show_window is showing again
};

}  // namespace tarnly::engine::windows

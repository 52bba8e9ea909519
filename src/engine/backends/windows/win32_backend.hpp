#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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

  // Click-through and both kinds of following are always there (see below).
  Abilities abilities() override { return {.click_through = true, .follow_pointer = true, .follow_active = true}; }

  // Click-through is WS_EX_LAYERED | WS_EX_TRANSPARENT. The saved input is the extended
  // style as it was, in hex, with the layered bit only where the window had it of its
  // own; putting it back restores those two bits and keeps the layering an opacity of the
  // tool still needs (and the other way round).
  std::optional<std::string> read_input(WindowHandle window) override;
  bool set_click_through(WindowHandle window) override;
  bool put_back_input(WindowHandle window, const std::string& before) override;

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

  // Opacity that follows, on a thread of the backend's own with a message loop, started
  // when the first window is followed and ended with the backend: an out-of-context
  // SetWinEventHook for EVENT_SYSTEM_FOREGROUND (and EVENT_OBJECT_FOCUS, which Wine sends
  // instead) while the active window is followed, and
  // while the pointer is, a timer that asks which top-level window is under it
  // (GetCursorPos, WindowFromPoint, GetAncestor). Nothing is hooked or timed while
  // nothing is followed.
  bool watch_follow(FollowChanged changed) override;
  void follow(std::span<const WindowHandle> pointer_windows, bool active) override;

  struct Watch;   // the hook's thread; public for the hook callback
  struct Follow;  // the follow thread; public for its hook callback

  // Called on the follow thread: the foreground window changed to `window` (0: none).
  void foreground_changed(WindowHandle window);
  // Called on the follow thread at each tick while the pointer is followed.
  void pointer_tick(Follow& follow);
  // Called on the follow thread when what is followed changed: hooks and timer to match.
  void follow_changed(Follow& follow);

  // Called on the hook's thread for a shown top-level window.
  void shown(Watch& watch, WindowHandle window);

 private:
  // True when the layered style of `window` was its own before the tool touched it.
  bool layered_of_its_own(WindowHandle window, std::uint64_t style);

  std::mutex mutex_;                            // guards the two below
  std::unique_ptr<Watch> watch_;                // while watching
  std::unordered_set<WindowHandle> reshowing_;  // windows show_window is showing again

  // The windows whose opacity or click-through this backend set, each with whether the
  // window was layered of its own before: the one layered style serves both, so undoing
  // one must know whether the other still needs it.
  std::mutex layering_mutex_;
  std::unordered_map<WindowHandle, bool> opacity_layered_before_;
  std::unordered_map<WindowHandle, bool> click_through_layered_before_;

  // What the follow thread reports, and to whom. Declared last: the thread, which reads
  // the others, ends first.
  std::mutex follow_mutex_;
  FollowChanged follow_told_;
  std::unordered_set<WindowHandle> pointer_followed_;
  bool active_followed_ = false;
  // Counts follow() calls, and those the follow thread has set its hooks for: follow()
  // returns once its own is in place, so no change made after it goes unheard.
  std::uint64_t follow_asked_ = 0;
  std::uint64_t follow_applied_ = 0;
  std::condition_variable follow_applied_changed_;
  std::unique_ptr<Follow> follow_;
};

}  // namespace tarnly::engine::windows

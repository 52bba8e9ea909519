#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/window_id.hpp"

namespace tarnly::engine {

// Extended-style bits and layered flags as the engine speaks them. The Win32 backend
// passes them through; other backends translate their own window state into them.
inline constexpr std::uint64_t ws_ex_topmost = 0x8;
inline constexpr std::uint64_t ws_ex_layered = 0x80000;
inline constexpr std::uint32_t lwa_colorkey = 0x1;
inline constexpr std::uint32_t lwa_alpha = 0x2;

// A window's layered attributes.
struct LayeredAttributes {
  std::uint32_t color_key = 0;
  std::uint8_t alpha = 255;
  std::uint32_t flags = 0;
  // The same alpha at full 32-bit scale (0xFFFFFFFF opaque). Backends whose windows
  // keep a finer opacity than one byte read and write this one, so that a saved value
  // goes back exactly; for an 8-bit value it is the byte repeated four times.
  std::uint32_t exact_alpha = 0xFFFFFFFF;

  friend bool operator==(const LayeredAttributes&, const LayeredAttributes&) = default;
};

// Scales an 8-bit alpha to the full 32-bit scale exactly (0x80 -> 0x80808080).
constexpr std::uint32_t widen_alpha(std::uint8_t alpha) { return alpha * 0x01010101u; }

// What a style write reports, in the Win32 manner: the previous style, and the
// thread's last error as it stood after the call (the engine clears it before).
struct StyleWrite {
  std::uint64_t previous = 0;
  std::uint32_t last_error = 0;
};

enum class ShowCommand { hide, restore };

// One top-level window as an enumeration found it. Only `handle` and `visible` are
// filled for invisible windows; the engine never looks further at those.
struct WindowFacts {
  WindowHandle handle = 0;
  bool visible = false;
  std::u16string title;  // as many code units as the backend read; the engine cuts to 511
  std::uint32_t process_id = 0;
  std::uint64_t extended_style = 0;
  // False for a desktop's own furniture (docks, panels, menus, tool windows): the
  // backend says what a window is, the engine decides not to list it.
  bool application = true;
};

// Told once for each top-level application window that appears, on the backend's own
// event thread: it must hand the work on and return at once.
using WindowAppeared = std::function<void(WindowHandle)>;

// The primitive window calls of one windowing system. The engine does every decision
// (what to record, what to refuse, which sentence to answer); a backend only reports
// and changes window state. Calls may come from any thread, one at a time per registry.
class WindowBackend {
 public:
  WindowBackend() = default;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;
  virtual ~WindowBackend() = default;

  // Non-empty when this session gives the tool no control over other programs'
  // windows (no window manager, a Wayland session); the text explains why.
  [[nodiscard]] virtual std::string unavailable_reason() { return {}; }

  // Every top-level window, topmost of the stacking order first.
  virtual std::vector<WindowFacts> top_level_windows() = 0;

  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // Those of `windows` for which is_window() and is_window_visible() both hold, in order.
  virtual std::vector<WindowHandle> visible_windows(std::span<const WindowHandle> windows) {
    std::vector<WindowHandle> visible;
    for (const WindowHandle window : windows) {
      if (is_window(window) && is_window_visible(window)) visible.push_back(window);
    }
    return visible;
  }
  virtual std::u16string window_title(WindowHandle window) = 0;
  virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  virtual std::uint32_t current_process_id() = 0;
  // False when a change of opacity would not show, because nothing composites the
  // screen (an X session without a compositing manager): the engine then refuses it
  // rather than answer success for a change nobody sees.
  [[nodiscard]] virtual bool opacity_visible() { return true; }
  // The executable's full path as valid UTF-8, or empty when it cannot be read.
  virtual std::string process_executable_path(std::uint32_t process_id) = 0;

  virtual std::uint64_t extended_style(WindowHandle window) = 0;
  virtual StyleWrite set_extended_style(WindowHandle window, std::uint64_t style) = 0;
  virtual std::optional<LayeredAttributes> layered_attributes(WindowHandle window) = 0;
  virtual bool set_layered_attributes(WindowHandle window, const LayeredAttributes& attributes) = 0;

  // Always-on-top on or off, keeping position and size and without activating.
  virtual bool set_topmost(WindowHandle window, bool topmost) = 0;
  // Return value deliberately absent: the engine ignores whether showing worked.
  virtual void show_window(WindowHandle window, ShowCommand command) = 0;
  // Hides several windows; a backend that waits for each to go may wait for all at once.
  virtual void hide_windows(std::span<const WindowHandle> windows) {
    for (const WindowHandle window : windows) show_window(window, ShowCommand::hide);
  }

  // When a process started, in a unit of the backend's choosing, so that a reused pid
  // can be told apart; nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> process_start_time(std::uint32_t /*process_id*/) { return std::nullopt; }
  // The pid of the tool's process that hid this window, for backends that mark the
  // windows they hide (X11: withdrawn windows are in no window manager's list).
  virtual std::optional<std::uint32_t> hidden_mark(WindowHandle /*window*/) { return std::nullopt; }
  // Starts telling `appeared` about new windows, until stop_watching() or the end of the
  // backend; false when this backend cannot watch (then nothing is ever told).
  virtual bool watch_new_windows(WindowAppeared appeared) {
    (void)appeared;
    return false;
  }
  // Returns once `appeared` is no longer called and will not be again.
  virtual void stop_watching() {}
};

}  // namespace tarnly::engine

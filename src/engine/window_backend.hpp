#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/window_id.hpp"

namespace tarnly::engine {

// A constant alpha on the full 32-bit scale (0xFFFFFFFF opaque), fine enough for every
// backend's own opacity to go back exactly.
inline constexpr std::uint32_t opaque_alpha = 0xFFFFFFFF;

// Scales an 8-bit alpha to the full 32-bit scale exactly (0x80 -> 0x80808080).
constexpr std::uint32_t widen_alpha(std::uint8_t alpha) { return alpha * 0x01010101u; }
// The 8-bit alpha of a full-scale one.
constexpr std::uint8_t narrow_alpha(std::uint32_t alpha) { return static_cast<std::uint8_t>(alpha >> 24); }

// A window's own see-through look: what it had before the tool changed it, or what the
// tool gave it.
struct WindowOpacity {
  std::uint32_t alpha = opaque_alpha;
  // False when only the colour key makes the window see-through; `alpha` is then kept
  // unused, as the window had it.
  bool alpha_in_use = true;
  // A colour drawn fully see-through (Windows' colour-keyed windows); kept through every
  // opacity change of the tool.
  std::optional<std::uint32_t> color_key;

  friend bool operator==(const WindowOpacity&, const WindowOpacity&) = default;
};

// A window's opacity as read before a first change.
struct OpacityReading {
  bool exists = false;
  // False when the window is translucent in a way that cannot be read back and so
  // could not be put back (per-pixel alpha on Windows): the tool leaves it alone.
  bool readable = true;
  std::optional<WindowOpacity> opacity;  // none: the window has no opacity of its own
  std::uint32_t process_id = 0;          // 0 when unreadable
};

// How an opacity change went.
enum class OpacityChange {
  done,
  refused,      // the system would not let the tool change this window at all
  unsupported,  // the window takes no constant opacity
};

enum class ShowCommand { hide, restore };

// One top-level window as an enumeration found it. Only `handle` and `visible` are
// filled for invisible windows; the engine never looks further at those.
struct WindowFacts {
  WindowHandle handle = 0;
  bool visible = false;
  std::u16string title;  // as many code units as the backend read; the engine cuts to 511
  std::uint32_t process_id = 0;
  bool topmost = false;
  // False for a desktop's own furniture (docks, panels, menus, tool windows): the
  // backend says what a window is, the engine decides not to list it.
  bool application = true;
};

// What describing one window reads, whatever its visibility.
struct WindowDescription {
  std::u16string title;  // as many code units as the backend read
  std::uint32_t process_id = 0;
  bool topmost = false;
};

// A window found visible, with the process it belongs to (0 when unreadable).
struct VisibleWindow {
  WindowHandle handle = 0;
  std::uint32_t process_id = 0;
};

// How a window's set opacity shows: always, or only while the pointer is elsewhere, or
// only while another window is active; the window is opaque meanwhile.
enum class OpacityMode { fixed, pointer, active };

// What a backend reports for the opacity that follows the pointer or the focus.
struct FollowNews {
  enum class Kind { pointer_entered, pointer_left, activated };
  Kind kind = Kind::activated;
  // The window the pointer entered or left, or the window now active (0: none is).
  WindowHandle window = 0;

  friend bool operator==(const FollowNews&, const FollowNews&) = default;
};

// What "always on top" does on a desktop: keeps the window above the others, or (sway,
// which has no layer above tiled windows) makes it float and stick to every workspace.
enum class OnTop { above, floating_sticky };

// What a desktop lets the tool do, asked in one call: the page is told once, the engine
// refuses a change this record rules out before touching anything.
struct Abilities {
  // Non-empty when this session gives the tool no control over other programs' windows
  // (no window manager, a Wayland session); the text explains why.
  std::string unavailable_reason;
  // True when control needs a step of the user's first (GNOME: enabling the extension).
  bool needs_extension = false;
  OnTop on_top = OnTop::above;
  // False when a change of opacity would not show, because nothing composites the screen
  // (an X session without a compositing manager): the engine then refuses it rather than
  // answer success for a change nobody sees.
  bool opacity_visible = true;
  // Whether clicks can be let through another program's window (not on sway or KWin).
  bool click_through = false;
  // Whether an opacity can follow the pointer / the active window, reported cheaply.
  bool follow_pointer = false;
  bool follow_active = false;

  [[nodiscard]] bool available() const { return unavailable_reason.empty(); }
  [[nodiscard]] bool follows(OpacityMode mode) const {
    return mode == OpacityMode::fixed || (mode == OpacityMode::pointer ? follow_pointer : follow_active);
  }

  friend bool operator==(const Abilities&, const Abilities&) = default;
};

// Told on the backend's own event thread: it must hand the work on and return at once.
using FollowChanged = std::function<void(const FollowNews&)>;

// Told once for each top-level application window that appears, on the backend's own
// event thread: it must hand the work on and return at once.
using WindowAppeared = std::function<void(WindowHandle)>;

// The window calls of one windowing system, in the tool's own terms. The engine is the
// front over them: it takes the registry locks, checks that a window exists, records
// what undoing needs and chooses every answer the user sees; a backend only reports and
// changes window state, each in its own system's way. Calls may come from any thread,
// one at a time per registry.
class WindowBackend {
 public:
  WindowBackend() = default;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;
  virtual ~WindowBackend() = default;

  // What this desktop lets the tool do now (it may change: a compositor starts, an
  // extension is enabled).
  [[nodiscard]] virtual Abilities abilities() = 0;

  // ---- listing and describing ----

  // Every top-level window, topmost of the stacking order first.
  virtual std::vector<WindowFacts> top_level_windows() = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // Those of `windows` for which is_window() and is_window_visible() both hold, in order,
  // with window_process_id().
  virtual std::vector<VisibleWindow> visible_windows(std::span<const WindowHandle> windows) {
    std::vector<VisibleWindow> visible;
    for (const WindowHandle window : windows) {
      if (is_window(window) && is_window_visible(window)) visible.push_back({window, window_process_id(window)});
    }
    return visible;
  }
  // nullopt when the window is gone.
  virtual std::optional<WindowDescription> describe(WindowHandle window) = 0;

  // ---- process identity ----

  virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  virtual std::uint32_t current_process_id() = 0;
  // The executable's full path as valid UTF-8, or empty when it cannot be read.
  virtual std::string process_executable_path(std::uint32_t process_id) = 0;
  // When a process started, in a unit of the backend's choosing, so that a reused pid
  // can be told apart; nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> process_start_time(std::uint32_t /*process_id*/) { return std::nullopt; }

  // ---- opacity ----

  virtual OpacityReading read_opacity(WindowHandle window) = 0;
  // Gives the window the constant `alpha`; `before` is what it had before the tool's
  // first change (a colour key in it stays in force).
  virtual OpacityChange set_opacity(WindowHandle window, std::uint8_t alpha,
                                    const std::optional<WindowOpacity>& before) = 0;
  // Puts `before` back: none takes the window's own opacity away. False when that failed.
  virtual bool put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) = 0;

  // ---- always on top ----

  virtual bool is_topmost(WindowHandle window) = 0;
  // Always-on-top on or off, keeping position and size and without activating.
  virtual bool set_topmost(WindowHandle window, bool topmost) = 0;

  // ---- hiding and showing ----

  // Return value deliberately absent: the engine ignores whether showing worked. A
  // backend keeps what it needs to show a hidden window again as it was.
  virtual void show_window(WindowHandle window, ShowCommand command) = 0;
  // Hides several windows; a backend that waits for each to go may wait for all at once.
  virtual void hide_windows(std::span<const WindowHandle> windows) {
    for (const WindowHandle window : windows) show_window(window, ShowCommand::hide);
  }
  // The pid of the tool's process that hid this window, for backends that mark the
  // windows they hide (X11: withdrawn windows are in no window manager's list).
  virtual std::optional<std::uint32_t> hidden_mark(WindowHandle /*window*/) { return std::nullopt; }

  // ---- focus ----

  // The window that has the keyboard focus: 0 when none has it, nullopt when this window
  // system does not say (the engine then answers that it cannot tell).
  virtual std::optional<WindowHandle> active_window() { return std::nullopt; }

  // ---- click-through ----

  // What putting a window's input back needs, read before the tool first makes it
  // click-through: text in the backend's own terms (X11: the input shape; Windows: the
  // extended styles), which the journal carries to another process unchanged.
  // nullopt when the window is gone.
  virtual std::optional<std::string> read_input(WindowHandle /*window*/) { return std::nullopt; }
  // Lets every click pass through the window to whatever is beneath, and keeps it so
  // while the window lives (a backend re-applies it when the desktop undoes it); false
  // when refused.
  virtual bool set_click_through(WindowHandle /*window*/) { return false; }
  // Puts back the input read by read_input() and stops keeping the window
  // click-through; false when that failed.
  virtual bool put_back_input(WindowHandle /*window*/, const std::string& /*before*/) { return false; }

  // ---- opacity that follows ----

  // Where follow() reports to, from now on until the end of the backend; false when this
  // backend cannot report (then nothing is ever told).
  virtual bool watch_follow(FollowChanged changed) {
    (void)changed;
    return false;
  }
  // Reports the pointer entering and leaving each of `pointer_windows` (anywhere on it,
  // its window-manager frame included) and, when `active` is set, every change of the
  // active window; replaces what was followed before. Nothing followed costs nothing.
  virtual void follow(std::span<const WindowHandle> pointer_windows, bool active) {
    (void)pointer_windows;
    (void)active;
  }

  // ---- new windows ----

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

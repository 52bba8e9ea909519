#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/backends/x11/x11_input_shape.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine::x11 {

// The primitive window calls on an X11 display with an EWMH window manager. Windows
// are the manager's client windows; a window's opacity is its _NET_WM_WINDOW_OPACITY,
// always-on-top is _NET_WM_STATE_ABOVE, hiding withdraws the window. Safe to call from any thread: every call holds one
// lock around the backend's own X connection.
class X11Backend final : public WindowBackend {
 public:
  // `display_name` as for xcb_connect; null means $DISPLAY.
  explicit X11Backend(const char* display_name);
  ~X11Backend() override;

  Abilities abilities() override;
  std::string unavailable_reason();
  std::vector<WindowFacts> top_level_windows() override;

  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  // One batch of requests for all of them.
  std::vector<VisibleWindow> visible_windows(std::span<const WindowHandle> windows) override;
  std::optional<WindowDescription> describe(WindowHandle window) override;
  std::uint32_t window_process_id(WindowHandle window) override;
  std::uint32_t current_process_id() override;
  std::string process_executable_path(std::uint32_t process_id) override;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  bool opacity_visible();

  // A window's own opacity is its _NET_WM_WINDOW_OPACITY, read and written directly.
  OpacityReading read_opacity(WindowHandle window) override;
  OpacityChange set_opacity(WindowHandle window, std::uint8_t alpha,
                            const std::optional<WindowOpacity>& before) override;
  bool put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) override;

  bool is_topmost(WindowHandle window) override;
  bool set_topmost(WindowHandle window, bool topmost) override;
  void show_window(WindowHandle window, ShowCommand command) override;
  // Every window is withdrawn before the first wait for the window manager.
  void hide_windows(std::span<const WindowHandle> windows) override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) override;
  std::optional<std::uint32_t> hidden_mark(WindowHandle window) override;
  // The root window's _NET_ACTIVE_WINDOW.
  std::optional<WindowHandle> active_window() override;

  // Listens for changes of the root window's _NET_CLIENT_LIST on this backend's own
  // connection, on a thread of its own; a window entering the list is new unless this
  // backend mapped it again itself.
  // An empty input shape on the window and its frame, kept by an InputKeeper.
  bool click_through_possible();
  std::optional<std::string> read_input(WindowHandle window) override;
  bool set_click_through(WindowHandle window) override;
  bool put_back_input(WindowHandle window, const std::string& before) override;

  bool watch_new_windows(WindowAppeared appeared) override;
  void stop_watching() override;

  // Read by the watch's thread (watch_new_windows()) from events alone: the pointer's
  // EnterNotify/LeaveNotify on each followed window's frame (the window itself when the
  // manager did not reparent it: the decorations count as the window) and the root's
  // _NET_ACTIVE_WINDOW changes. A window the manager reparents is followed on its new frame.
  bool opacity_mode_possible(OpacityMode mode);
  bool watch_follow(FollowChanged changed) override;
  void follow(std::span<const WindowHandle> pointer_windows, bool active) override;

  // From now on, counts the waits for the X server that each need a round trip of their
  // own (benchmarks); round_trips() is the count so far.
  void count_round_trips();
  std::uint64_t round_trips();

  struct Display;   // the X connection and its atoms
  struct Snapshot;  // what one batch of requests read about a window

 private:
  // A window this backend withdrew, with its _NET_WM_STATE at that moment: window
  // managers drop the property on withdrawal, and it is written back before mapping so
  // the window returns maximised, fullscreen, sticky, on top, … as it was.
  struct HiddenWindow {
    std::vector<std::uint32_t> states;
  };
  struct Watch;  // the event thread and what it knows of the client list

  Display* usable_display();
  // Sends what withdraws `window`; true when the window manager is yet to let it go.
  bool start_hiding(Display& display, std::uint32_t window, const Snapshot& snapshot);
  void hide_windows_locked(Display& display, std::span<const std::uint32_t> windows);
  void restore(Display& display, std::uint32_t window);
  bool topmost_of(std::uint32_t window, const Snapshot& snapshot) const;
  // Whether `window` still names the window the engine knows: one this backend hid
  // counts only while it carries this process's mark.
  bool still_there(WindowHandle window, const Snapshot& snapshot);
  void watch_loop(Watch& watch);
  std::vector<WindowHandle> entrants(Display& display, Watch& watch);
  // Selects (or stops selecting) the events that follow the pointer on `window` and `frame`.
  void select_pointer(Display& display, xcb_window_t window, xcb_window_t frame, bool on);
  // What a watched event reports for the opacity that follows, if anything.
  std::optional<FollowNews> follow_news(Display& display, const xcb_generic_event_t& event);

  std::mutex mutex_;
  std::string connect_failure_;       // why display_ is null; set while display_ is built
  std::unique_ptr<Display> display_;  // null when no X display could be opened
  std::unordered_map<WindowHandle, HiddenWindow> hidden_;
  std::unordered_set<std::uint32_t> remapping_;  // windows restore() is mapping again
  std::unique_ptr<Watch> watch_;                 // while watching; its thread uses the lock
  std::uint32_t window_manager_check_ = 0;       // the manager's check window, when last seen
  std::optional<std::string> display_name_;      // as given; the keeper connects to it too
  std::unique_ptr<InputKeeper> keeper_;          // from the first click-through window on

  // The opacity that follows: where follow_news() goes, each followed window with its
  // frame as selected, and whether the active window is followed.
  FollowChanged follow_changed_;
  std::unordered_map<xcb_window_t, xcb_window_t> pointer_followed_;
  bool active_followed_ = false;
};

// The backend for the X11 display named by $DISPLAY. It always returns a backend: when
// the session gives no control over other programs' windows (no X display, a Wayland
// session without X access, no EWMH window manager), unavailable_reason() says why.
std::unique_ptr<WindowBackend> make_backend();

// The same for an explicit display name such as ":3" (tests run their own servers).
std::unique_ptr<WindowBackend> make_backend_for_display(const char* display_name);

}  // namespace tarnly::engine::x11

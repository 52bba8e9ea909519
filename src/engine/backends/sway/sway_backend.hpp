#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/backends/sway/sway_ipc.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine::sway {

// What get_tree tells of one view (a window of a client, Wayland or XWayland).
struct View {
  std::int64_t id = 0;  // the con id: the window's handle
  std::string title;
  std::uint32_t process_id = 0;
  std::string app_id;  // app_id, or the X11 class of an XWayland window
  bool floating = false;
  bool sticky = false;
  bool in_scratchpad = false;
  std::string workspace;  // the workspace it is on; empty in the scratchpad
  std::vector<std::string> marks;
  bool focused = false;  // the view with the keyboard focus
};

// Every view of a get_tree reply, in the tree's order, floating ones of a workspace
// after its tiled ones.
std::vector<View> views_of_tree(const nlohmann::json& tree);

// What a window this tool hid needs to go back: kept as a mark on the window itself, so
// that the guardian and the next start (other processes) can put it back too.
struct HiddenPlace {
  std::uint32_t hidden_by = 0;  // the process that hid it
  bool floating = false;
  std::string workspace;
};
std::string hidden_mark_name(std::int64_t id, const HiddenPlace& place);
std::optional<HiddenPlace> parse_hidden_mark(std::int64_t id, std::string_view mark);

// The primitive window calls through sway's IPC. A window's handle is its con id;
// opacity is `opacity`, which sway cannot report back, so this backend answers with
// what it set itself; on top is floating + sticky; hiding moves the window to the
// scratchpad. Safe from any thread: every call holds one lock around the request
// connection.
class SwayBackend final : public WindowBackend {
 public:
  // `socket` as in $SWAYSOCK.
  explicit SwayBackend(std::string socket);
  ~SwayBackend() override;

  // On top is floating + sticky: sway has no layer above tiled windows.
  Abilities abilities() override {
    return {.unavailable_reason = unavailable_reason(), .on_top = OnTop::floating_sticky};
  }
  std::string unavailable_reason();
  std::vector<WindowFacts> top_level_windows() override;
  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  std::vector<VisibleWindow> visible_windows(std::span<const WindowHandle> windows) override;
  std::optional<WindowDescription> describe(WindowHandle window) override;
  std::uint32_t window_process_id(WindowHandle window) override;
  std::uint32_t current_process_id() override;
  std::string process_executable_path(std::uint32_t process_id) override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t process_id) override;

  OpacityReading read_opacity(WindowHandle window) override;
  OpacityChange set_opacity(WindowHandle window, std::uint8_t alpha,
                            const std::optional<WindowOpacity>& before) override;
  bool put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) override;

  bool is_topmost(WindowHandle window) override;
  bool set_topmost(WindowHandle window, bool topmost) override;
  void show_window(WindowHandle window, ShowCommand command) override;
  void hide_windows(std::span<const WindowHandle> windows) override;
  std::optional<std::uint32_t> hidden_mark(WindowHandle window) override;
  // The view get_tree marks focused.
  std::optional<WindowHandle> active_window() override;

  // New views from a `subscribe ["window"]` connection of its own, read on a thread.
  bool watch_new_windows(WindowAppeared appeared) override;
  void stop_watching() override;

  // Requests sent so far (benchmarks).
  std::uint64_t requests();

 private:
  struct Watch;

  // Every view, or nothing when sway does not answer; holds the lock.
  std::optional<std::vector<View>> read_views();
  std::optional<View> find_view(WindowHandle window);
  bool run(const std::string& command);
  bool hide_locked(const View& view);
  void restore_locked(const View& view);

  std::mutex mutex_;
  std::string socket_;
  std::optional<IpcConnection> connection_;  // none when sway could not be reached
  std::string connect_failure_;
  std::uint64_t requests_ = 0;
  // The opacity this process gave each window: sway has no way to read it back.
  std::map<WindowHandle, std::uint8_t> opacity_set_;
  std::unique_ptr<Watch> watch_;
};

std::unique_ptr<WindowBackend> make_backend(std::string socket);

}  // namespace tarnly::engine::sway

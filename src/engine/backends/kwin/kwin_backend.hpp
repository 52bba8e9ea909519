#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/backends/kwin/kwin_bridge.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine::kwin {

// The primitive window calls on a KDE Plasma (KWin) session, through the script that its
// KwinBridge loads into KWin. Windows are numbered by the script; opacity is the window's `opacity`, always-on-top
// `keepAbove`, and hiding minimises the window and keeps it off the task bar, switcher and pager. The script puts every
// change back by itself when this backend's bus connection goes, so a killed app leaves nothing changed. Safe to call
// from any thread.
class KwinBackend final : public WindowBackend {
 public:
  using Options = KwinBridge::Options;
  explicit KwinBackend(Options options);
  ~KwinBackend() override;

  Abilities abilities() override { return {.unavailable_reason = unavailable_reason()}; }
  std::string unavailable_reason();
  std::vector<WindowFacts> top_level_windows() override;
  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  // One call to the script for all of them.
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
  // The script's workspace.activeWindow (activeClient on KWin 5).
  std::optional<WindowHandle> active_window() override;

  bool watch_new_windows(WindowAppeared appeared) override;
  void stop_watching() override;

  // One call through the script that reads nothing (benchmarks); false when it failed.
  bool round_trip();
  // Every window as the script sees it, topmost first: its number `h`, `pid`, `cls`
  // (resource class), `desk` (desktop file name), `cap` (caption), `above`, `min`
  // (minimised), `op` (opacity), `app`, `hid` (hidden by this backend) and `skip`
  // (task bar, switcher, pager). Null when the script did not answer.
  nlohmann::json script_windows();
  // The unique name of this backend's bus connection, which the script watches.
  std::string bus_name();
  // The name KWin knows this backend's script by.
  std::string plugin_name();
  // Whether KWin has a script loaded under `plugin_name`.
  bool script_loaded(const std::string& plugin_name);

  struct Events;  // the thread that tells of new windows

 private:
  // The script's facts about one window; nullopt when it is gone or did not answer.
  std::optional<nlohmann::json> script_facts(WindowHandle window);

  std::unique_ptr<KwinBridge> bridge_;
  std::unique_ptr<Events> events_;
};

// The backend for this session's KWin, its script in the app's state folder.
std::unique_ptr<WindowBackend> make_backend();

}  // namespace tarnly::engine::kwin

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/window_backend.hpp"

namespace tarnly::engine::kwin {

// The primitive window calls on a KDE Plasma (KWin) session. A script the backend writes
// and loads into KWin does every change; the backend talks to it over the session bus
// through an interface of its own that only KWin's connection may call. Windows are
// numbered by the script; opacity is the window's `opacity`, always-on-top `keepAbove`,
// and hiding minimises the window and keeps it off the task bar, switcher and pager.
// The script puts every change back by itself when this backend's bus connection goes,
// so a killed app leaves nothing changed. Safe to call from any thread.
class KwinBackend final : public WindowBackend {
 public:
  struct Options {
    // Where the script is written; it is replaced on every start.
    std::filesystem::path script_file;
    // How long one call waits for the script before it counts as failed.
    std::chrono::milliseconds answer_limit = std::chrono::seconds(10);
    // How long the script's poll is held without work before it is answered empty;
    // KWin gives up on a call after 25 s.
    std::chrono::milliseconds idle_answer = std::chrono::seconds(15);
    // The name KWin knows the script by begins so; the connection's unique name follows,
    // so that each run (the app's, the guardian's) has a script of its own.
    std::string plugin_name = "com.plover.tarnly";
  };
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

  // KWin's global shortcut `keys` (Qt's text: "Ctrl+Alt+H") under `name`, unique to this
  // run; `title` is what KWin's settings show. False when KWin refused it. A key taken by
  // another shortcut is bound without keys (see kglobalaccel).
  bool bind_shortcut(const std::string& name, const std::string& title, const std::string& keys);
  // Lets a bound name go (KWin forgets it); false when it was not bound.
  bool unbind_shortcut(const std::string& name);
  // Called with a bound name on each press, on the bridge's own thread, which it must
  // not hold up nor call this backend from.
  void on_shortcut(std::function<void(const std::string& name)> pressed);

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

  struct Bridge;  // the bus connection, the loop thread and the calls in flight

 private:
  std::unique_ptr<Bridge> bridge_;
};

// Whether KWin runs this session: its name has an owner on the session bus.
bool kwin_session();

// Where the app's scripts for KWin are written: its folder in the user's state folder.
std::filesystem::path script_folder();

// The backend for this session's KWin, its script in the app's state folder.
std::unique_ptr<WindowBackend> make_backend();

}  // namespace tarnly::engine::kwin

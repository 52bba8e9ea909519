#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/backends/gnome/gnome_link.hpp"
#include "engine/window_backend.hpp"

namespace tarnly::engine::gnome {

// How the app's GNOME Shell extension answers this process, as the shell tells it
// (org.gnome.Shell.Extensions.GetExtensionInfo) where the extension does not answer.
enum class ExtensionState {
  ready,          // it answers our calls
  not_installed,  // the shell knows no extension of that name
  not_enabled,    // installed, not enabled (or not loaded yet)
  out_of_date,    // the shell will not load it: its metadata does not list this GNOME
  failed,         // the shell tried and it failed; GNOME's error is in the report
  not_answering,  // the shell says it is enabled, yet our interface is not there
  mismatched,     // it answers with another protocol than this app's
  refused,        // it runs but refuses us: this process does not own the app's bus name
  no_shell,       // no GNOME Shell on this session's bus
};

// What the shell says about the extension: its state, GNOME's error when it failed, and
// the shell's release.
struct ExtensionReport {
  ExtensionState state = ExtensionState::no_shell;
  std::string error;          // GNOME's text, for failed and refused
  std::string shell_version;  // "48.7"; empty when the shell did not tell
};

// The user-facing sentence for a report; empty for ready.
std::string extension_reason(const ExtensionReport& report);

// The primitive window calls on GNOME Shell (Wayland): the app's extension inside the
// shell does every change and answers over the session bus, to the connection that owns
// the app's single-instance name only; this backend uses that same shared connection.
// Windows are numbered by the shell (Meta.Window's id, stable while the shell runs);
// opacity is set on the actors inside the window's actor, always-on-top is make_above,
// and hiding minimises the window and keeps it out of the overview and the switchers.
// The extension puts every change back by itself when the app's connection is gone.
// Click-through is not offered: GNOME gives no way to let input pass through another
// program's window. Safe to call from any thread.
class GnomeBackend final : public WindowBackend {
 public:
  GnomeBackend();
  ~GnomeBackend() override;

  // Needs the extension where the shell runs without it (the page then tells how to
  // enable it).
  Abilities abilities() override;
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
  std::optional<WindowHandle> active_window() override;

  bool watch_new_windows(WindowAppeared appeared) override;
  void stop_watching() override;

  // How the extension answers now. Asked again after any call of ours failed, so an
  // extension disabled, updated or broken meanwhile is told as it is.
  ExtensionState extension_state();
  ExtensionReport extension_report();
  // Every window as the extension sees it, topmost first: `h` (id), `pid`, `cls` (class
  // or app id), `gtk` (GTK application id), `cap` (title), `above`, `min` (minimised),
  // `op` (the alpha the app gave it, 255 when none), `app`, `hid` (hidden by the app).
  // Null when the extension did not answer.
  nlohmann::json extension_windows();

  struct Link;  // the bus connection and the watch for new windows

 private:
  std::unique_ptr<Link> link_;
};

// The user-facing sentence for an extension that is not there, with the command that
// enables it.
std::string extension_off_reason();

std::unique_ptr<WindowBackend> make_backend();

}  // namespace tarnly::engine::gnome

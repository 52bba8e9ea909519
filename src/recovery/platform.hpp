#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "engine/journal.hpp"
#include "engine/window_backend.hpp"
#include "recovery/recovery.hpp"

// What differs between Linux and Windows in recovery: where the journal lives, the
// window backend, and the processes (start time, launching and watching the guardian).
namespace tarnly::recovery::platform {

// The per-user state folder (without the app's own folder), or nullopt.
std::optional<std::filesystem::path> state_folder();
// Makes the app's own state folder and checks that only this user can reach it; a
// Failure says why it is refused.
Result<Done> prepare_app_folder(const std::filesystem::path& folder);
// A file-name-safe key of this desktop session: the host (a home folder may be shared
// between hosts) and its display (see display_key), or the logon session.
std::string session_key();
// The key an earlier version used for this session, when it differs (X11: the
// display alone); its journal is still read once. None on Wayland.
std::optional<std::string> earlier_session_key();

// What names a Linux desktop session.
struct SessionNames {
  std::string x_display;        // DISPLAY
  bool wayland = false;         // a Wayland session; the rest is read only then
  std::string wayland_display;  // WAYLAND_DISPLAY: a socket name in the runtime folder, or a path
  std::string runtime_folder;   // XDG_RUNTIME_DIR
  std::string compositor;       // the desktop row's journal key ("sway", "kwin", "gnome", "other"); empty: "other"
};
// The display part of the session key (Linux): "x11-" and the X display, or on Wayland
// "wayland-", the compositor and its socket's path.
std::string display_key(const SessionNames& names);
std::unique_ptr<engine::WindowBackend> make_backend();
engine::ProcessIdentity this_process();

// Starts the guardian for this process; answers its process (id or handle).
Result<std::intptr_t> spawn_guardian(const std::filesystem::path& journal, const SessionLock& lock);
// Lets the guardian's process go when the app ends cleanly (Windows: closes the handle).
void release_guardian(std::intptr_t guardian);

// In the guardian: makes it immune to what ends the app (its session, its signals).
void detach_from_app();
// In the guardian: returns once the process `app` has ended (at once when it has
// already). False when it cannot be watched at all.
bool wait_for_end(const engine::ProcessIdentity& app);

}  // namespace tarnly::recovery::platform

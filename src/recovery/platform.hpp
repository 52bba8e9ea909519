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
// A file-name-safe key of this desktop session: the X display or the logon session.
std::string session_key();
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

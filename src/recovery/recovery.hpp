#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "engine/journal.hpp"
#include "engine/window_backend.hpp"

// Undoing the app's changes to foreign windows when the app could not: the guardian
// that outlives a killed app, the recovery at the next start, and `tarnly --restore`.
// None of it loads GTK or WebKit.
namespace tarnly::recovery {

// This desktop session's journal: one per host and X display (Windows: per logon
// session), under $XDG_STATE_HOME/com.plover.tarnly/ (Windows:
// %LOCALAPPDATA%\com.plover.tarnly\). The folder is created, and on Linux kept to this
// user alone (0700). A Failure says why there is no place for it.
Result<std::filesystem::path> journal_file();
// The app's own state folder that holds the journal, made and kept private as above: the
// place for the app's other files of this user's (the hotkeys kept between runs, the
// page's last picture).
Result<std::filesystem::path> app_state_folder();
// Where an earlier version kept the same session's journal (X11: without the host
// name), when the name differed.
std::optional<std::filesystem::path> earlier_journal_file(const std::filesystem::path& journal);

// The lock the running app holds, and through an inherited descriptor its guardian:
// while either lives, nobody else restores from the journal.
class SessionLock {
 public:
  // Taken within `patience`, or nullopt when an app or guardian still holds it, or the
  // lock file cannot be used; `why_not`, when given, then says which (and who holds it).
  static std::optional<SessionLock> take(const std::filesystem::path& journal, std::chrono::milliseconds patience,
                                         std::string* why_not = nullptr);
  SessionLock(SessionLock&& other) noexcept;
  SessionLock& operator=(SessionLock&&) = delete;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  ~SessionLock();

  [[nodiscard]] std::intptr_t native() const { return handle_; }

 private:
  explicit SessionLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// What restoring from a journal did.
struct RestoreOutcome {
  // unreadable: no journal (moved aside); read_failed: a journal that could not be read now (kept).
  enum class Kind { nothing_to_do, restored, unreadable, read_failed, no_window_control };
  Kind kind = Kind::nothing_to_do;
  std::uint32_t restored = 0;
  std::vector<std::string> lines;  // one per window restored or skipped, or why nothing could be done
};

// Reads the journal at `file` and puts back what it lists. The journal is removed
// afterwards; one that is no journal (not in its format, or no regular file: a FIFO, a
// link, a folder) is moved aside to "<file>.unreadable". One that could not be read now
// (an I/O error, no right, no descriptor left) stays for a later try.
RestoreOutcome restore_from_journal(engine::WindowBackend& backend, const std::filesystem::path& file);
// The same for the journal under its earlier name, unless the app (or guardian) of an
// earlier version still holds it.
RestoreOutcome restore_from_earlier_journal(engine::WindowBackend& backend, const std::filesystem::path& journal);

// The app's part: the journal of this session restored if a previous app and its
// guardian both ended without undoing it, the lock taken, the journal attached to
// the engine and the guardian started. When the journal cannot be set up (no folder, a
// read-only or foreign one, a lock file it cannot use, a lock held past `patience`), the
// journal refuses every change, says why, and the lock is tried again in the background
// until it can be used.
class Protection {
 public:
  // How long a starting app waits for the guardian of a killed one to finish its work.
  static constexpr std::chrono::milliseconds guardian_patience{15000};
  // How often a journal that could not be set up is tried again.
  static constexpr std::chrono::milliseconds retry_every{1000};

  // `restored_at_start` receives the count of windows put back (for the page's status line).
  static std::unique_ptr<Protection> start(engine::WindowBackend& backend, engine::Journal& journal,
                                           std::uint32_t& restored_at_start,
                                           std::chrono::milliseconds patience = guardian_patience);
  // Made by start() only.
  class Key {
    friend class Protection;
    Key() = default;
  };
  Protection(Key /*only start()*/, engine::WindowBackend& backend, engine::Journal& journal)
      : backend_(backend), journal_(journal) {}
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;
  ~Protection();

  // Whether the journal is set up (at once, or by a later try).
  [[nodiscard]] bool protecting();

 private:
  // Takes the lock, restores what is left, attaches the journal and starts the guardian.
  Result<Done> protect(std::chrono::milliseconds patience, std::uint32_t& restored);
  void keep_trying(const std::stop_token& stop);

  engine::WindowBackend& backend_;
  engine::Journal& journal_;
  std::mutex mutex_;
  std::optional<SessionLock> lock_;
  std::intptr_t guardian_ = 0;  // the guardian's process (id on Linux, handle on Windows)
  std::condition_variable_any retry_wait_;
  std::jthread retry_;  // last: stops before the rest goes
};

// `tarnly --restore`: prints one line per window, answers the exit status.
int restore_command();

// The guardian's entry: watches the app named on its command line and restores from
// the journal when the app ends without a clean exit. Answers the exit status.
int guardian_main(int argc, char** argv);

// The guardian's own process identity for the engine's journal owner field.
engine::ProcessIdentity this_process();

}  // namespace tarnly::recovery

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarnly {

// The field log: one line per event (each start's versions, every step of bringing up the
// web view, every failure), for a user to send along with a report. Its size is capped:
// a full file becomes tarnly.log.1 (replacing the one before) and a new one starts.
// Writing never fails loudly: a log that cannot be written is not the user's problem.
// Any thread.
class LogFile {
 public:
  static constexpr std::uintmax_t default_cap = 1024 * 1024;

  // Windows: %LOCALAPPDATA%\com.plover.tarnly\logs\tarnly.log; elsewhere
  // $XDG_STATE_HOME/com.plover.tarnly/tarnly.log ($XDG_STATE_HOME by default
  // ~/.local/state). Nothing when neither folder is known.
  static std::optional<std::filesystem::path> default_path();
  // The log at default_path(), or nothing when there is no place for it.
  static std::unique_ptr<LogFile> open_default();

  explicit LogFile(std::filesystem::path path, std::uintmax_t cap = default_cap);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() = default;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Appends "<UTC time> <text>" and a line end; line ends inside `text` become spaces.
  void write(std::string_view text);

 private:
  std::filesystem::path path_;
  std::uintmax_t cap_;
  std::mutex mutex_;
};

}  // namespace tarnly

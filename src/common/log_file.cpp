/*
 * Appends time-stamped lines to a log file and works out its per-user place from environment
 * variables. Each write opens the file anew under the mutex, first moving aside a file that would
 * outgrow the cap, and drops file errors on the way. open_default() answers null when no folder is
 * known.
 */
#include "common/log_file.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace tarnly {
namespace {

constexpr std::string_view identifier = "com.plover.tarnly";

#ifdef _WIN32
std::optional<std::filesystem::path> environment_folder(const wchar_t* name) {
  // The wide form: the ANSI code page may not hold every character of a user's name.
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}
#else
std::optional<std::filesystem::path> environment_folder(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset: an empty HOME would otherwise give the relative path
  // .local/state.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}
#endif

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the second: 1700000000123 ms leaves 123, printed as .123Z.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[80] = {};
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace

std::optional<std::filesystem::path> LogFile::default_path() {
#ifdef _WIN32
  const auto local = environment_folder(L"LOCALAPPDATA");
  if (!local) return std::nullopt;
  return *local / identifier / "logs" / "tarnly.log";
#else
  auto state = environment_folder("XDG_STATE_HOME");
  // A relative XDG folder is to be ignored, as the base directory rules say.
  if (state && state->is_relative()) state.reset();
  if (!state) {
    const auto home = environment_folder("HOME");
    if (!home) return std::nullopt;
    state = *home / ".local" / "state";
  }
  return *state / identifier / "tarnly.log";
#endif
}

std::unique_ptr<LogFile> LogFile::open_default() {
  auto path = default_path();
  if (!path) return nullptr;
  return std::make_unique<LogFile>(std::move(*path));
}

LogFile::LogFile(std::filesystem::path path, std::uintmax_t cap) : path_(std::move(path)), cap_(cap) {}

void LogFile::write(std::string_view text) {
  std::string line = utc_now() + " ";
  line.reserve(line.size() + text.size() + 1);
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';

  // The line is built before the lock, so threads wait only for the file work.
  const std::lock_guard lock(mutex_);
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  const auto size = std::filesystem::file_size(path_, error);
  // With a cap of 100, a file of 90 and a line of 20 rotate, since 110 > 100. A missing file sets
  // `error` and an empty one has size 0, so neither is renamed. If the rename fails, the line
  // still goes to the full file.
  if (!error && size > 0 && size + line.size() > cap_) {
    std::filesystem::path older = path_;
    older += ".1";
    std::filesystem::rename(path_, older, error);
  }
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  out << line;
}

}  // namespace tarnly

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

// Where a verified installer waits to be started: a new folder that only this user can
// reach, removed again unless the installer takes it over. One file per platform
// (staging_posix.cpp, staging_win32.cpp).
namespace tarnly::updater {

class StagingFolder {
 public:
  // A new folder under the user's temporary folder (TMPDIR / TMP), or nothing.
  static std::optional<StagingFolder> create();
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  // UTF-8 path of a file named `name` in the folder.
  [[nodiscard]] std::string file_path(const std::string& name) const;
  // Writes a new file there (never one that exists). Failure: "failed to write the
  // installer: " and the system's description.
  // `executable`: a program to be started, not a package to be read.
  [[nodiscard]] Result<Done> write_new_file(const std::string& name, std::span<const std::uint8_t> bytes,
                                            bool executable) const;
  // The installer now owns the folder.
  void keep() { path_.clear(); }

 private:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // UTF-8
};

}  // namespace tarnly::updater

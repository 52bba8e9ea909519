#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Helpers for tests that run real programs (openssl, minisign, a Python server).
namespace tarnly::updater::testing {

// A fresh private folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program (PATH search, no shell) with stdin from /dev/null and its output appended
// to `log`; returns its exit status, or -1 when it did not exit normally.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log);

// A program running in the background, stopped (SIGTERM, then waited for) when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::filesystem::path& log);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();
  [[nodiscard]] bool running() const;

 private:
  pid_t pid_ = -1;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
std::string base64(const std::string& bytes);

// Polls `done` until it holds or `limit` has passed; generous limits keep loaded machines green.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tarnly::updater::testing

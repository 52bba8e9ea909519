#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace tarnly {

#ifndef _WIN32
// An open POSIX file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a full disk) is seen.
  bool close();

 private:
  int fd_;
};
#endif

// Replaces `file` with `text` so that a reader, and the file after a crash or power
// loss, holds the old or the new contents whole: written beside it, flushed to the
// disk, renamed over it, and the rename made durable. The file is readable by its owner
// only. A Failure holds the system's reason.
Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace tarnly

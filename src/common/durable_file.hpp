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

// When a replaced file reaches the disk.
enum class Flush {
  // Before the write returns: after a power loss the file holds the old or the new
  // contents whole.
  before_return,
  // When `flush_to_disk` is called: every process sees the new contents whole at once,
  // but a power loss before the flush may leave the old contents, or none.
  later,
};

// Replaces `file` with `text` so that a reader, and the file after a crash, holds the old
// or the new contents whole: written beside it, renamed over it, and (as `flush` says)
// the contents and the rename made durable. The file is readable by its owner only. A
// Failure holds the system's reason.
Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                   Flush flush = Flush::before_return);

// Makes what was written to `file` with Flush::later, or its removal, durable. Not to be
// run while the file is being replaced.
Result<Done> flush_to_disk(const std::filesystem::path& file);

}  // namespace tarnly

#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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
// On Windows a replace that meets another process's handle on the file (a virus
// scanner, the indexer) is tried again for up to about a second; `before_retry` runs
// before each new try (tests).
Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                   Flush flush = Flush::before_return, const std::function<void()>& before_retry = {});

// Makes what was written to `file` with Flush::later, or its removal, durable. A
// replacement made while it runs may be left for the next flush.
Result<Done> flush_to_disk(const std::filesystem::path& file);

// Whether the file's own name may be a symbolic link.
enum class Links { follow, refuse };

// The contents of `file` when it is a regular file of at most `limit` bytes; nullopt when
// there is no such file. Anything else found there (a FIFO, socket, device or folder; a
// symbolic link when `links` refuses them; a larger file) is a Failure that says what
// it is, found without blocking on it.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, std::size_t limit, Links links);

#ifndef _WIN32
// Makes `folder` (and its parents) if missing and keeps it private: a real folder of
// this user, readable by nobody else (0700; a looser mode is tightened). A Failure says
// why it cannot be used: another owner, or no folder at all.
Result<Done> make_private_folder(const std::filesystem::path& folder);
#endif

}  // namespace tarnly

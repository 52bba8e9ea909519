#include "common/durable_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnly {

#ifdef _WIN32

namespace {

std::string system_reason() { return std::system_category().message(static_cast<int>(GetLastError())); }

}  // namespace

Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text, Flush flush) {
  const bool now = flush == Flush::before_return;
  std::filesystem::path temporary = file;
  temporary += L".new";
  const HANDLE handle =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failure{system_reason()};
  DWORD written = 0;
  const bool wrote = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                     written == text.size() && (!now || FlushFileBuffers(handle) != 0);
  const std::string why = wrote ? std::string() : system_reason();
  CloseHandle(handle);
  if (!wrote) {
    DeleteFileW(temporary.c_str());
    return Failure{why};
  }
  const DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (now ? MOVEFILE_WRITE_THROUGH : 0);
  if (MoveFileExW(temporary.c_str(), file.c_str(), move_flags) == 0) {
    const std::string moved = system_reason();
    DeleteFileW(temporary.c_str());
    return Failure{moved};
  }
  return Done{};
}

Result<Done> flush_to_disk(const std::filesystem::path& file) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A removed file: NTFS logs the removal itself.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Done{};
    return Failure{system_reason()};
  }
  const bool flushed = FlushFileBuffers(handle) != 0;
  const std::string why = flushed ? std::string() : system_reason();
  CloseHandle(handle);
  if (!flushed) return Failure{why};
  return Done{};
}

#else

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() {
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) == 0;
}

namespace {

std::string system_reason() { return std::strerror(errno); }

// The rename or removal of a file is durable only once its folder is.
Result<Done> flush_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder_path = file.has_parent_path() ? file.parent_path() : ".";
  const FileDescriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fsync(folder.get()) != 0) return Failure{system_reason()};
  return Done{};
}

}  // namespace

Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text, Flush flush) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  {
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return Failure{system_reason()};
    const auto given_up = [&] {
      const std::string why = system_reason();
      ::unlink(temporary.c_str());
      return Failure{why};
    };
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return given_up();
      done += static_cast<std::size_t>(n);
    }
    if ((flush == Flush::before_return && ::fsync(out.get()) != 0) || !out.close()) return given_up();
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::string why = system_reason();
    ::unlink(temporary.c_str());
    return Failure{why};
  }
  if (flush == Flush::later) return Done{};
  return flush_folder_of(file);
}

Result<Done> flush_to_disk(const std::filesystem::path& file) {
  {
    const FileDescriptor contents(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (contents.valid()) {
      if (::fsync(contents.get()) != 0) return Failure{system_reason()};
    } else if (errno != ENOENT) {
      return Failure{system_reason()};
    }
  }
  return flush_folder_of(file);
}

#endif

}  // namespace tarnly

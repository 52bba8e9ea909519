/*
 * Replaces, reads and flushes whole files, once over Win32 calls and once over POSIX ones. A write
 * goes to a neighbour with .new added to its name, which is completed and closed before it is
 * renamed over the target, so a failure before the rename leaves the target as it was. Flush
 * decides whether contents and rename are forced to disk within the write or left to
 * flush_to_disk. Where a failure quotes the system, its text is taken from the last error before
 * any cleanup call can overwrite that.
 */
#include "common/durable_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnly {

#ifdef _WIN32

namespace {

std::string system_reason() { return std::system_category().message(static_cast<int>(GetLastError())); }

// A virus scanner or the search indexer opens a file that was just written, for a
// moment and without sharing it; a replace that meets such a handle is tried again
// for a short while before it counts as failed.
template <class Attempt>
bool retried_while_shared(Attempt&& attempt, const std::function<void()>& before_retry) {
  DWORD pause = 5;
  // The pauses run 5, 10, 20, 40, 80 and then 100 ms each. The limit is tested after an attempt,
  // so the last of 15 attempts comes after 1055 ms of sleep; time spent in before_retry is not
  // counted.
  for (DWORD waited = 0;; waited += pause, pause = std::min<DWORD>(pause * 2, 100)) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    const bool shared =
        error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
    // Nothing runs between the failed attempt and this return that would change the last error, so
    // the caller can still turn it into a reason.
    if (!shared || waited >= 1000) return false;
    Sleep(pause);
    if (before_retry) before_retry();
    SetLastError(error);
  }
}

}  // namespace

Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text, Flush flush,
                                   const std::function<void()>& before_retry) {
  const bool now = flush == Flush::before_return;
  std::filesystem::path temporary = file;
  temporary += L".new";
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool opened = retried_while_shared(
      [&] {
        // Share mode 0 keeps others from opening the temporary while it is written, and
        // CREATE_ALWAYS empties one left by an earlier run.
        handle =
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      },
      before_retry);
  if (!opened) return Failure{system_reason()};
  DWORD written = 0;
  // A short write counts as failed too, and the flush runs only once all bytes are written.
  const bool wrote = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                     written == text.size() && (!now || FlushFileBuffers(handle) != 0);
  const std::string why = wrote ? std::string() : system_reason();
  // Must come before the move: this handle shares nothing and would itself block the rename.
  CloseHandle(handle);
  if (!wrote) {
    DeleteFileW(temporary.c_str());
    return Failure{why};
  }
  // With write-through the move returns only once it has reached the disk.
  const DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (now ? MOVEFILE_WRITE_THROUGH : 0);
  if (!retried_while_shared([&] { return MoveFileExW(temporary.c_str(), file.c_str(), move_flags) != 0; },
                            before_retry)) {
    const std::string moved = system_reason();
    DeleteFileW(temporary.c_str());
    return Failure{moved};
  }
  return Done{};
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                                     Links links) {
  // With links refused, the link itself is opened instead of its target, and the reparse point
  // attribute tested below then rejects it.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder on the way counts as a missing file as well, not as a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Failure{system_reason()};
  }
  // Run as a lambda so that every early return still passes the single CloseHandle below.
  const auto answer = [&]() -> Result<std::optional<std::string>> {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      return Failure{"it is not a regular file"};
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. It is held against
    // the limit before any memory is taken for the text.
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) return Failure{"it is larger than " + std::to_string(limit) + " bytes"};
    std::string text(static_cast<std::size_t>(size), '\0');
    DWORD read = 0;
    if (!text.empty() && (ReadFile(handle, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) == 0))
      return Failure{system_reason()};
    // Cuts the text to what was read, should the file have shrunk since it was measured.
    text.resize(read);
    return std::optional<std::string>(std::move(text));
  }();
  CloseHandle(handle);
  return answer;
}

Result<Done> flush_to_disk(const std::filesystem::path& file) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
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
  // The descriptor is given up before the close, even one that fails, so the destructor cannot
  // close the same number again after it has been reused. A second call returns false.
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) == 0;
}

namespace {

std::string system_reason() { return std::strerror(errno); }

// The rename or removal of a file is durable only once its folder is.
Result<Done> flush_folder_of(const std::filesystem::path& file) {
  // A bare name such as "a.json" has no parent path and lives in the current folder.
  const std::filesystem::path folder_path = file.has_parent_path() ? file.parent_path() : ".";
  const FileDescriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fsync(folder.get()) != 0) return Failure{system_reason()};
  return Done{};
}

}  // namespace

Result<Done> write_file_atomically(const std::filesystem::path& file, std::string_view text, Flush flush,
                                   const std::function<void()>& /*before_retry: a rename on POSIX meets no handle*/) {
  std::filesystem::path temporary = file;
  // The temporary stays in the target's folder because a rename cannot cross file systems.
  temporary += ".new";
  {
    // Without blocking: a FIFO left at the temporary name fails at once, as does
    // anything else that is no regular file.
    FileDescriptor out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!out.valid()) return Failure{system_reason()};
    struct stat kind {};
    if (::fstat(out.get(), &kind) != 0) return Failure{system_reason()};
    // What is found here instead of a regular file is left in place, not unlinked.
    if (!S_ISREG(kind.st_mode)) return Failure{temporary.string() + " is not a regular file"};
    // Reads errno first, since unlink may change it; the descriptor closes when the block is left.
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
      // A write may take only part: after 10 of 25 bytes the next one starts at byte 10 and asks
      // for 15.
      done += static_cast<std::size_t>(n);
    }
    // The contents must be on disk before the rename is, or a power loss could leave the new name
    // on incomplete data. The explicit close reports an error that the destructor would drop.
    if ((flush == Flush::before_return && ::fsync(out.get()) != 0) || !out.close()) return given_up();
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::string why = system_reason();
    ::unlink(temporary.c_str());
    return Failure{why};
  }
  if (flush == Flush::later) return Done{};
  // A failure from here means the new contents are already in place but their rename may not be
  // durable.
  return flush_folder_of(file);
}

Result<Done> flush_to_disk(const std::filesystem::path& file) {
  {
    const FileDescriptor contents(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A missing file is no error: it was removed, and flushing the folder makes the removal
    // durable.
    if (contents.valid()) {
      if (::fsync(contents.get()) != 0) return Failure{system_reason()};
    } else if (errno != ENOENT) {
      return Failure{system_reason()};
    }
  }
  return flush_folder_of(file);
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                                     Links links) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  const FileDescriptor in(::open(file.c_str(), flags));
  if (!in.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    // When links are followed, ELOOP means too many links in the path, so the system's own text is
    // used.
    if (errno == ELOOP && links == Links::refuse) return Failure{"it is a symbolic link"};
    if (errno == ENXIO) return Failure{"it is not a regular file (a socket or device)"};
    return Failure{system_reason()};
  }
  struct stat kind {};
  if (::fstat(in.get(), &kind) != 0) return Failure{system_reason()};
  if (S_ISDIR(kind.st_mode)) return Failure{"it is a folder, not a file"};
  if (!S_ISREG(kind.st_mode)) return Failure{"it is not a regular file (a FIFO, socket or device)"};
  if (static_cast<std::uint64_t>(kind.st_size) > limit)
    return Failure{"it is larger than " + std::to_string(limit) + " bytes"};
  std::string text;
  char buffer[65536];
  // Reads until the end of the file rather than for the measured size, which may have changed
  // since.
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{system_reason()};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Grown since it was measured: no more than the limit is read.
    if (text.size() > limit) return Failure{"it is larger than " + std::to_string(limit) + " bytes"};
  }
  return std::optional<std::string>(std::move(text));
}

Result<Done> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // An error here is not looked at, because mkdir then fails and gives the reason. The parents get
  // default permissions; only the last folder is made 0700.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Failure{system_reason()};
  // Opened, not looked up by name: what is checked is what is changed.
  const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return Failure{"it is not a folder (a symbolic link or a file)"};
    return Failure{system_reason()};
  }
  struct stat kind {};
  if (::fstat(opened.get(), &kind) != 0) return Failure{system_reason()};
  // Checked before the mode is touched, so a process with the rights to do so does not change
  // another user's folder.
  if (kind.st_uid != ::geteuid())
    return Failure{"it belongs to another user (uid " + std::to_string(kind.st_uid) + ")"};
  // The mask includes the set-id and sticky bits, so 02700 is reset just as 0755 is; a narrower
  // mode such as 0500 becomes 0700 too.
  if ((kind.st_mode & 07777) != 0700 && ::fchmod(opened.get(), 0700) != 0) return Failure{system_reason()};
  return Done{};
}

#endif

}  // namespace tarnly

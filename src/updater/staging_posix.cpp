/*
 * Creates a private temporary folder, writes installer files into it and deletes it with its
 * contents on destruction. A non-empty path_ marks ownership of the folder; moving from the object
 * or calling keep() empties it and so prevents the deletion.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/durable_file.hpp"
#include "updater/staging.hpp"

namespace tarnly::updater {

// mkdtemp makes the folder with mode 0700.
std::optional<StagingFolder> StagingFolder::create() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnly-update-XXXXXX";
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return StagingFolder(std::move(pattern));
}

// The source must end up empty, or its destructor would delete the folder the new object now owns.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagingFolder::~StagingFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string StagingFolder::file_path(const std::string& name) const { return path_ + "/" + name; }

// O_EXCL in our 0700 folder: nobody else can have opened or replaced the file.
Result<Done> StagingFolder::write_new_file(const std::string& name, std::span<const std::uint8_t> bytes,
                                           bool executable) const {
  const std::string path = file_path(name);
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0700 : 0600));
  if (fd.get() < 0) return Failure{"failed to write the installer: " + std::string(std::strerror(errno))};
  while (!bytes.empty()) {
    const auto written = ::write(fd.get(), bytes.data(), bytes.size());
    // A signal may interrupt a write before any byte is taken, and a write may also be partial, so
    // the loop continues with the remainder.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Failure{"failed to write the installer: " + std::string(std::strerror(errno))};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  // Some write errors surface only on closing, so success is not reported before that.
  if (!fd.close()) return Failure{"failed to write the installer: " + std::string(std::strerror(errno))};
  return Done{};
}

}  // namespace tarnly::updater

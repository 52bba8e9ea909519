#include "updater/install_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/durable_file.hpp"
#include "common/result.hpp"
#include "updater/installer.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"

namespace tarnly::updater {
namespace {

constexpr std::uint64_t largest_signature = 64 * 1024;

Result<std::vector<std::uint8_t>> read_whole(const char* path, std::uint64_t limit) {
  const auto failed = [&](std::string_view why) {
    return tarnly::Failure{std::string(path) + ": " + std::string(why)};
  };
  // Never through a link: the folder's owner could point it anywhere root can read.
  const FileDescriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return failed(std::strerror(errno));
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(facts.st_mode)) return failed("not a regular file");
  if (static_cast<std::uint64_t>(facts.st_size) > limit) return failed("larger than any update");
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(std::strerror(errno));
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return failed("larger than any update");
    bytes.insert(bytes.end(), piece, piece + got);
  }
  return bytes;
}

Result<Done> check_signature(const InstallUpdateSettings& settings, std::span<const std::uint8_t> download,
                             std::span<const std::uint8_t> signature_file) {
  const auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return key.failure();
  const std::string_view signature_text(reinterpret_cast<const char*>(signature_file.data()), signature_file.size());
  const auto signature = minisign::parse_signature_file(signature_text);
  if (!signature) return signature.failure();
  const auto& verified = *signature;
  if (auto checked = minisign::verify(*key, verified, download); !checked) return checked;
  if (!settings.require_signed_version) return Done{};
  // Never back to this version or an older one, whatever the download says it is.
  const auto signed_version = minisign::signed_version(verified);
  const auto signed_semver = signed_version ? SemVer::parse_tag(*signed_version) : std::nullopt;
  const auto installed = SemVer::parse_tag(settings.installed_version);
  if (!signed_semver || !installed) return tarnly::Failure{"the signature names no version"};
  if (*signed_semver <= *installed)
    return tarnly::Failure{"the signed version " + *signed_version + " is not newer than this one"};
  return Done{};
}

// A new folder, mode 0700, owned by whoever runs this (root, under the prompt).
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& parent) : path_(parent + "/tarnly-install-XXXXXX") {
    if (::mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result<Done> write_copy(const std::string& path, std::span<const std::uint8_t> bytes) {
  FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return tarnly::Failure{std::strerror(errno)};
  while (!bytes.empty()) {
    const ssize_t written = ::write(out.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return tarnly::Failure{std::strerror(errno)};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (::fsync(out.get()) != 0 || !out.close()) return tarnly::Failure{std::strerror(errno)};
  return Done{};
}

// The package tool's words for installing one package file: apt resolves and fetches
// what a new release depends on (dpkg -i would leave the release half-installed), asks
// nothing (no terminal under the prompt; changed configuration files are kept), and
// never removes another package to make room. The file is read as root: only root can
// enter its folder, so apt's unprivileged download user could not.
std::vector<std::string> package_installer_words(const std::string& program, const std::string& package) {
  return {program, "install",
          "--yes", "--no-remove",
          "-o",    "APT::Sandbox::User=root",
          "-o",    "Dpkg::Options::=--force-confdef",
          "-o",    "Dpkg::Options::=--force-confold",
          package};
}

// apt-get's exit status, or 1 when it could not be run.
int run_package_installer(const std::string& program, const std::string& package) {
  std::vector<std::string> words = package_installer_words(program, package);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The prompt already gives a clean environment; this one is ours alone either way.
  char path_variable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char frontend_variable[] = "DEBIAN_FRONTEND=noninteractive";
  char* environment[] = {path_variable, frontend_variable, nullptr};
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::execve(program.c_str(), argv.data(), environment);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

Result<Done> install_update(const char* download_path, const char* signature_path,
                            const InstallUpdateSettings& settings) {
  const auto download = read_whole(download_path, Settings{}.max_download_bytes);
  if (!download.ok()) return download.failure();
  const auto signature = read_whole(signature_path, largest_signature);
  if (!signature.ok()) return signature.failure();
  if (auto checked = check_signature(settings, *download, *signature); !checked.ok()) return checked;

  const auto recognised = recognise_installer(*download, "linux");
  if (!recognised) return recognised.failure();
  const auto& installer = *recognised;
  if (installer.kind != InstallerKind::debian_package) return tarnly::Failure{"the download is not a Debian package"};

  const PrivateFolder folder(settings.staging_parent);
  if (folder.path().empty()) return tarnly::Failure{std::string("no private folder: ") + std::strerror(errno)};
  const std::string copy = folder.path() + "/tarnly-update.deb";
  if (auto written = write_copy(copy, installer.bytes); !written.ok()) {
    ::unlink(copy.c_str());
    return written;
  }
  const int status = run_package_installer(settings.package_installer, copy);
  ::unlink(copy.c_str());
  if (status != 0) return tarnly::Failure{settings.package_installer + " answered " + std::to_string(status)};
  return Done{};
}

}  // namespace tarnly::updater

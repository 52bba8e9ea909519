#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/durable_file.hpp"
#include "engine/backends/choose_backend.hpp"
#include "engine/backends/desktops.hpp"
#include "engine/backends/linux_process.hpp"
#include "recovery/platform.hpp"

extern char** environ;

namespace tarnly::recovery {
namespace {

using namespace std::chrono_literals;

// The descriptor under which the guardian receives the session lock.
constexpr int guardian_lock_fd = 3;

std::filesystem::path lock_path(const std::filesystem::path& journal) {
  std::filesystem::path lock = journal;
  lock.replace_extension(".lock");
  return lock;
}

}  // namespace

namespace {

// Why a lock file cannot be used, in the terms a user can act on.
std::string lock_failure(int error) {
  switch (error) {
    case EROFS:
      return "its folder is on a read-only file system";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOLCK:
      return "the file system refuses locks (as an NFS mount without its lock service does)";
    case ELOOP:
      return "it is a symbolic link";
    case EISDIR:
      return "it is not a regular file (a folder)";
    default:
      return std::strerror(error);
  }
}

// The process that holds the flock on `fd`'s file, from /proc/locks, as "process N (name)".
std::string lock_holder(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return "another process";
  char device[64];
  (void)std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    // A waiting request ("1: -> FLOCK ...") holds nothing.
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> advisory >> mode >> pid >> where) || where != device) continue;
    std::string name;
    std::ifstream(std::filesystem::path("/proc") / pid / "comm") >> name;
    return "process " + pid + (name.empty() ? std::string() : " (" + name + ")");
  }
  return "another process";
}

}  // namespace

std::optional<SessionLock> SessionLock::take(const std::filesystem::path& journal, std::chrono::milliseconds patience,
                                             std::string* why_not) {
  const auto refuse = [why_not](std::string why) -> std::optional<SessionLock> {
    if (why_not != nullptr) *why_not = std::move(why);
    return std::nullopt;
  };
  // Never blocks and never follows a link: a FIFO or link put there is refused.
  const int opened = ::open(lock_path(journal).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (opened < 0) return refuse(lock_path(journal).string() + ": " + lock_failure(errno));
  struct stat kind {};
  if (::fstat(opened, &kind) != 0 || !S_ISREG(kind.st_mode)) {
    ::close(opened);
    return refuse(lock_path(journal).string() + ": it is not a regular file");
  }
  // Kept above the numbers the guardian's descriptors are moved to.
  const int fd = ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
  const int dup_error = errno;
  ::close(opened);
  if (fd < 0) return refuse(lock_failure(dup_error));
  SessionLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // flock: held through every descriptor that shares the open file, so also by the
  // guardian, which inherits it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return refuse(lock_path(journal).string() + ": " + lock_failure(errno));
    if (std::chrono::steady_clock::now() >= deadline) return refuse("it is held by " + lock_holder(fd));
    std::this_thread::sleep_for(50ms);
  }
  return lock;
}

SessionLock::SessionLock(SessionLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SessionLock::~SessionLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

namespace platform {

std::optional<std::filesystem::path> state_folder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') return state;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / ".local" / "state";
  return std::nullopt;
}

Result<Done> prepare_app_folder(const std::filesystem::path& folder) { return make_private_folder(folder); }

namespace {

void append_safe(std::string& key, std::string_view text) {
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
    key += plain ? c : '_';
  }
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

SessionNames this_session() {
  const engine::SessionFacts facts = engine::read_session_facts();
  SessionNames names{.x_display = variable("DISPLAY")};
  if (facts.wayland()) {
    names.wayland = true;
    names.wayland_display = facts.wayland_display;
    names.runtime_folder = variable("XDG_RUNTIME_DIR");
    names.compositor = std::string(engine::desktop_for(facts).journal_key);
  }
  return names;
}

}  // namespace

std::string display_key(const SessionNames& names) {
  std::string key;
  if (!names.wayland) {
    key = "x11-";
    append_safe(key, names.x_display);
    return key;
  }
  // XWayland's DISPLAY says nothing about which compositor runs it: the compositor's own
  // socket names the session, and its kind keeps one compositor's window numbers from
  // being read by another's.
  key = "wayland-" + (names.compositor.empty() ? std::string("other") : names.compositor) + "-";
  const std::string socket = names.wayland_display.empty() ? std::string("wayland-0") : names.wayland_display;
  append_safe(key, socket.starts_with('/') ? socket : names.runtime_folder + "/" + socket);
  return key;
}

std::string session_key() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  std::string key;
  append_safe(key, host.data());
  return (key.empty() ? std::string("host") : key) + "-" + display_key(this_session());
}

std::optional<std::string> earlier_session_key() {
  const SessionNames names = this_session();
  // The earlier name held only an X display; on Wayland that was XWayland's, which any
  // other session might share.
  if (names.wayland) return std::nullopt;
  return display_key(names);
}

std::unique_ptr<engine::WindowBackend> make_backend() { return engine::choose_backend(); }

engine::ProcessIdentity this_process() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return {pid, engine::linux_process_start_time(pid).value_or(0)};
}

Result<std::intptr_t> spawn_guardian(const std::filesystem::path& journal, const SessionLock& lock) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Failure{"the app's own executable cannot be found"};
  const std::filesystem::path guardian = self.parent_path() / "tarnly-guardian";
  const engine::ProcessIdentity app = this_process();
  const std::string pid = std::to_string(app.process_id);
  const std::string start = std::to_string(app.start_time);
  std::vector<std::string> arguments{guardian.string(), "--journal", journal.string(), "--app", pid, "--start", start};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The lock's descriptor is close-on-exec; the copy under the fixed number is not.
  posix_spawn_file_actions_adddup2(&actions, static_cast<int>(lock.native()), guardian_lock_fd);
  // Its own session: a signal to the app's process group or the end of its terminal
  // does not reach the guardian. Default signal handling and no blocked signals.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int failed = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return Failure{guardian.string() + ": " + std::strerror(failed)};
  return static_cast<std::intptr_t>(child);
}

void release_guardian(std::intptr_t /*guardian*/) {
  // It notices the app's end by itself; once it has gone, init reaps it.
}

void detach_from_app() {
  // Started in its own session already; this covers a guardian started by hand.
  (void)::setsid();
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

bool wait_for_end(const engine::ProcessIdentity& app) {
  const auto pid = static_cast<pid_t>(app.process_id);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno == ESRCH) return true;  // gone already
  // Opened after the pid might have been reused: the start time says whether this is the app.
  if (engine::linux_process_start_time(app.process_id) != app.start_time) {
    if (pidfd >= 0) ::close(pidfd);
    return true;
  }
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return true;
  }
  // Kernels before 5.3 have no pidfd: ask now and then.
  while (engine::linux_process_start_time(app.process_id) == app.start_time) std::this_thread::sleep_for(50ms);
  return true;
}

}  // namespace platform
}  // namespace tarnly::recovery

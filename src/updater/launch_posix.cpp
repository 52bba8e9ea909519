// Starting the installer on Linux: the argument vector is executed directly (never
// through a shell) by a detached keeper process that waits for it. pkexec refuses to run
// once its parent has died, and this program ends as soon as the installer has started,
// so the keeper stays as the parent and removes the installer folder when it is done.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "updater/updater.hpp"

extern char** environ;

namespace tarnly::updater {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  [[nodiscard]] bool valid() const { return fds_[0] >= 0; }
  [[nodiscard]] int read_end() const { return fds_[0]; }
  [[nodiscard]] int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// execve takes no PATH search, and a child of a threaded process should call nothing
// that may allocate, so the program is found here, before forking.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  [[maybe_unused]] const auto ignored = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

Result<Done> launch(const InstallCommand& command) {
  const auto executable = find_program(command.program);
  if (!executable) return Failure{"could not start the installer: `" + command.program + "` was not found"};

  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string file = command.installer_path;
  const std::string signature = command.signature_path;
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const std::string relaunch = command.relaunch;
  char* const relaunch_argv[] = {const_cast<char*>(relaunch.c_str()), nullptr};

  // The installer's exec error comes back through this pipe; end of file means it started.
  Pipe report;
  if (!report.valid()) return Failure{"could not start the installer: " + std::string(std::strerror(errno))};

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return Failure{"could not start the installer: " + std::string(std::strerror(errno))};
  if (intermediate == 0) {
    // Only async-signal-safe calls from here on. The intermediate exits at once so the
    // keeper is adopted by init and never becomes a zombie of this program.
    ::setsid();
    // The keeper and what it starts get no descriptor of this program's but the standard
    // ones and the report pipe (close-on-exec, so the installer does not hold it either).
    int report_end = report.write_end();
    if (report_end != 3) {
      if (::dup2(report_end, 3) < 0) report_and_exit(report_end, errno);
      report_end = 3;
    }
    ::fcntl(report_end, F_SETFD, FD_CLOEXEC);
    ::close_range(4, ~0U, 0);
    const pid_t keeper = ::fork();
    if (keeper < 0) report_and_exit(report_end, errno);
    if (keeper > 0) ::_exit(0);
    const pid_t installer = ::fork();
    if (installer < 0) report_and_exit(report_end, errno);
    if (installer == 0) {
      ::execve(executable->c_str(), argv.data(), environ);
      report_and_exit(report_end, errno);
    }
    ::close(report_end);
    int status = 0;
    while (::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
    }
    ::unlink(file.c_str());
    if (!signature.empty()) ::unlink(signature.c_str());
    ::rmdir(folder.c_str());
    // A dismissed prompt or a failed install leaves the user with the app they had.
    const bool installed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!installed && !relaunch.empty()) ::execve(relaunch.c_str(), relaunch_argv, environ);
    ::_exit(0);
  }

  report.close_write();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read_end(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    return Failure{"could not start the installer: " + std::string(std::strerror(error))};
  }
  return Done{};
}

}  // namespace

Launcher platform_launcher() { return launch; }

}  // namespace tarnly::updater

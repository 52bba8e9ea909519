/*
 * Runs a private Xvfb and plays keys into it, so that hotkey tests meet a real X server. The
 * server object starts Xvfb, learns the display name through a pipe and must outlive whatever
 * connects to that name. The client sends fake key events, while the recorder opens the hotkeys on
 * the same display and appends what they report to a list. `wait_for` dispatches those reports, so
 * a test plays its keys first and then waits for the count it expects.
 */
#include "x_test_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;  // NOLINT: the process environment, handed on to child programs

namespace tarnly::hotkeys::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// posix_spawn's argument and environment arrays, kept alive with their strings.
class ChildCommand {
 public:
  // The pointer arrays refer to characters owned by the member strings, so each string list must
  // be complete before its pointers are taken: growing a vector moves its strings, and short ones
  // store their text inside themselves. An empty `display` leaves the child without DISPLAY.
  ChildCommand(const std::vector<std::string>& arguments, const std::string& display) : arguments_(arguments) {
    for (auto& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    // The inherited DISPLAY is dropped so that it cannot compete with the one added below. The 8
    // characters compared include the "=", which keeps longer names such as DISPLAY_SIZE.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment_.emplace_back(*entry);
    }
    if (!display.empty()) environment_.push_back("DISPLAY=" + display);
    for (auto& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Reaps the child and gives its exit status, or -1 if a signal ended it or the wait failed. An
// interrupted wait is started again.
int wait_for_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PrivateXServer::PrivateXServer() {
  std::array<int, 2> pipe_ends{};
  // Both ends close on exec, so the child keeps just the copy made at descriptor 3, which does not
  // inherit that flag.
  if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const Descriptor read_end(pipe_ends[0]);
  const Descriptor write_end(pipe_ends[1]);

  // Xvfb writes the display number it chose to descriptor 3 once it accepts clients.
  // A short auto-repeat delay lets the tests see repeats while a key is held.
  ChildCommand command({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
                        "-ardelay", "150", "-arinterval", "30"},
                       "");
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 3);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "Xvfb", actions.get(), nullptr, command.argv(), command.envp()) != 0) {
    throw std::runtime_error("cannot start Xvfb");
  }

  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // The number can arrive in pieces and the newline marks it complete: "12" then "3\n" gives
  // ":123". Polling for a second at a time lets the deadline be checked even when nothing arrives.
  while (number.empty() || number.back() != '\n') {
    pollfd readable{.fd = read_end.get(), .events = POLLIN, .revents = 0};
    if (Clock::now() > deadline || poll(&readable, 1, 1000) < 0) break;
    if ((readable.revents & (POLLIN | POLLHUP)) == 0) continue;
    std::array<char, 32> buffer{};
    const auto count = read(read_end.get(), buffer.data(), buffer.size());
    if (count <= 0) break;
    number.append(buffer.data(), static_cast<std::size_t>(count));
  }
  // The destructor does not run when the constructor throws, so the child is killed and reaped
  // here.
  if (number.empty() || number.back() != '\n') {
    kill(pid_, SIGKILL);
    wait_for_exit(pid_);
    throw std::runtime_error("Xvfb did not report its display");
  }
  number.pop_back();
  display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  kill(pid_, SIGTERM);
  // Allows about 10 seconds (200 times 50 ms) for an orderly exit. Once waitpid returns the pid,
  // the child is reaped and the number may be reused, so it must not be signalled again.
  for (int attempt = 0; attempt < 200; ++attempt) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  wait_for_exit(pid_);
}

int run_on_display(const std::string& display, const std::vector<std::string>& arguments) {
  ChildCommand command(arguments, display);
  pid_t pid = -1;
  if (posix_spawnp(&pid, arguments.front().c_str(), nullptr, nullptr, command.argv(), command.envp()) != 0) {
    return -1;
  }
  return wait_for_exit(pid);
}

// A letter's column is added to the first keycode of its row: "S" is column 1 of the second row,
// 38 + 1 = 39. Only capitals match, and a lone "F" is the letter, 41.
std::uint8_t evdev_keycode(const std::string& key_name) {
  constexpr std::string_view rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr std::uint8_t row_starts[] = {24, 38, 52};
  if (key_name == "Space") return 65;
  if (key_name.size() == 1) {
    const char key = key_name[0];
    if (key == '0') return 19;
    if (key >= '1' && key <= '9') return static_cast<std::uint8_t>(10 + (key - '1'));
    for (std::size_t row = 0; row < 3; ++row) {
      const auto column = rows[row].find(key);
      if (column != std::string_view::npos) return static_cast<std::uint8_t>(row_starts[row] + column);
    }
  }
  // Function keys lie in three separate runs: F10 gives 76, F11 gives 95 and F13 gives 191.
  if (key_name.size() > 1 && key_name[0] == 'F') {
    const int number = std::stoi(key_name.substr(1));
    if (number <= 10) return static_cast<std::uint8_t>(67 + (number - 1));
    if (number <= 12) return static_cast<std::uint8_t>(95 + (number - 11));
    return static_cast<std::uint8_t>(191 + (number - 13));
  }
  throw std::invalid_argument("no such key: " + key_name);
}

TestClient::TestClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  // xcb_connect returns a connection object even on failure, so the error is checked before the
  // setup data is read.
  if (xcb_connection_has_error(connection_.get()) != 0) throw std::runtime_error("cannot connect to " + display);
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

// Flushing sends the event without waiting for the server to handle it. The key stays down until
// `release`.
void TestClient::press(std::uint8_t keycode) {
  xcb_test_fake_input(connection_.get(), XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_.get());
}

void TestClient::release(std::uint8_t keycode) {
  xcb_test_fake_input(connection_.get(), XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_.get());
}

// Keys go up in reverse order, so modifiers listed first enclose the key: Ctrl, K is released as
// K, Ctrl.
void TestClient::tap(std::initializer_list<std::uint8_t> keycodes) {
  for (const auto keycode : keycodes) press(keycode);
  for (auto keycode = std::rbegin(keycodes); keycode != std::rend(keycodes); ++keycode) release(*keycode);
  sync();
}

// Gives 0 on success, otherwise the X error code, such as 10 (BadAccess) when another client holds
// the same combination.
std::uint8_t TestClient::grab(std::uint8_t keycode, std::uint16_t modifiers) {
  const auto cookie =
      xcb_grab_key_checked(connection_.get(), 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(connection_.get(), cookie);
  const std::uint8_t code = error == nullptr ? 0 : error->error_code;
  std::free(error);  // NOLINT(cppcoreguidelines-no-malloc): XCB allocates with malloc
  return code;
}

// The server handles a connection's requests in order, so this reply proves that the earlier ones
// were processed. Its contents do not matter.
void TestClient::sync() {
  std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));  // NOLINT
}

std::string describe(const std::vector<HotkeyEvent>& events) {
  std::ostringstream text;
  for (const auto& event : events) {
    text << event.accelerator << (event.state == KeyState::pressed ? " down; " : " up; ");
  }
  return text.str();
}

void PrintTo(const HotkeyEvent& event, std::ostream* out) {
  *out << event.accelerator << (event.state == KeyState::pressed ? " down" : " up");
}

RecordingHotkeys::RecordingHotkeys(const std::string& display) {
  auto opened = GlobalHotkeys::open(
      [events = events_](const std::string& accelerator, KeyState state) {
        events->push_back({accelerator, state});
      },
      display.c_str());
  if (!opened) throw std::runtime_error(opened.text());
  hotkeys_ = std::move(*opened);
}

// `count` is a total since construction, not a number of new events. The whole list is returned
// even if the limit ran out first.
const std::vector<HotkeyEvent>& RecordingHotkeys::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (events_->size() < count && Clock::now() < deadline) {
    // Events already read from the socket no longer make it readable, so polling then would sleep
    // with work waiting.
    if (!hotkeys_->has_pending_events()) {
      pollfd readable{.fd = hotkeys_->event_fd(), .events = POLLIN, .revents = 0};
      poll(&readable, 1, 100);
    }
    if (!hotkeys_->dispatch()) break;
  }
  return *events_;
}

}  // namespace tarnly::hotkeys::testing

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

// A private X session for tests: Xvfb on a display number of its own, optionally a window
// manager (openbox, icewm, xfwm4 or metacity) and picom, each started by the test and
// ended by its process id. Every C++ test that needs an X server takes it from here.
namespace tarnly::testing {

using namespace std::chrono_literals;

// Polls `check` until it holds or `limit` has passed; generous limits, since the
// machine may be busy.
template <class Check>
bool eventually(Check&& check, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A child process, killed and reaped by pid when this object ends.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool with_pipes,
          int extra_fd = -1);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool alive();
  // Next line of standard output, without its newline; nullopt at end or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 20s);
  void write_line(const std::string& line);
  void stop();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

// The window managers a session can run. Each keeps the EWMH state of its clients in
// its own way (layers, a state read only at map time, a focus state of its own), so the
// window commands are tried under all of them.
enum class WindowManager { openbox, icewm, xfwm4, metacity };
inline constexpr WindowManager all_window_managers[] = {WindowManager::openbox, WindowManager::icewm,
                                                        WindowManager::xfwm4, WindowManager::metacity};
std::string_view name_of(WindowManager manager);

class XSession {
 public:
  struct Options {
    bool window_manager = false;
    bool compositor = false;
    WindowManager manager = WindowManager::openbox;  // when window_manager is set
  };
  // A bare X server.
  XSession();
  explicit XSession(Options options);
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] xcb_window_t root() const { return root_; }
  [[nodiscard]] std::vector<std::string> environment() const;

  // Inspection through the test's own connection.
  xcb_atom_t atom(const std::string& name);
  std::vector<std::uint32_t> property(xcb_window_t window, const std::string& name);
  bool has_property(xcb_window_t window, const std::string& name);
  std::vector<xcb_window_t> client_list();
  xcb_window_t active_window();
  bool exists(xcb_window_t window);
  bool viewable(xcb_window_t window);
  std::optional<std::uint32_t> wm_state(xcb_window_t window);
  bool above(xcb_window_t window);
  // The window's top-left corner in root coordinates.
  std::pair<int, int> position(xcb_window_t window);
  Rgb pixel(int x, int y);
  // A window of the test process itself (so of the backend's own process), mapped and titled.
  xcb_window_t create_own_window(const std::string& title);

 private:
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> window_manager_;
  std::unique_ptr<Process> compositor_;
  std::string display_;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
  xcb_window_t root_ = XCB_NONE;
};

// Runs a program (searched in PATH) with DISPLAY set to `display` and waits for it;
// answers its exit status, -1 when it could not start or did not exit normally.
int run_on_display(const std::string& display, const std::vector<std::string>& arguments);

}  // namespace tarnly::testing

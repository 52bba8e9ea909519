#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "x_session.hpp"

namespace tarnly::x11_testing {

using testing::all_window_managers;
using testing::eventually;
using testing::name_of;
using testing::Process;
using testing::Rgb;
using testing::WindowManager;
using testing::XSession;

// One process of the test client with the windows its arguments describe.
class TestClient {
 public:
  TestClient(const XSession& session, const std::vector<std::string>& arguments);
  [[nodiscard]] const std::vector<xcb_window_t>& windows() const { return windows_; }
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] bool alive() { return process_->alive(); }
  void destroy(xcb_window_t window);
  // Maps one more window of this process, like its first, titled `title`.
  xcb_window_t open(const std::string& title);
  // Only writes the request: the window's id is read by open_reply() (for timings).
  void request_open(const std::string& title);
  xcb_window_t open_reply();
  void quit();

 private:
  std::unique_ptr<Process> process_;
  std::vector<xcb_window_t> windows_;
};

// The test client's executable path, as /proc reports it.
std::string test_client_path();

}  // namespace tarnly::x11_testing

/*
 * Runs a separate X11 client and steers it by exchanging lines of text: a command goes out, and
 * one line comes back as the answer. Replies are matched to commands by order alone, so each must
 * be read before the next command's. A closed stream or a wrong reply throws.
 */
#include "client_process.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarnly::x11_testing {

TestClient::TestClient(const XSession& session, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{test_client_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<Process>(argv, session.environment(), true);
  // The client prints one hexadecimal window id per line, then "ready".
  while (true) {
    const auto line = process_->read_line();
    if (!line) throw std::runtime_error("the test client did not start");
    if (*line == "ready") break;
    windows_.push_back(static_cast<xcb_window_t>(std::stoul(*line, nullptr, 16)));
  }
}

void TestClient::destroy(xcb_window_t window) {
  // A 32-bit id needs at most eight digits and a terminator.
  char id[16];
  std::snprintf(id, sizeof id, "%X", window);
  process_->write_line(std::string("destroy ") + id);
  if (process_->read_line() != "destroyed") throw std::runtime_error("the test client did not destroy the window");
}

xcb_window_t TestClient::open(const std::string& title) {
  request_open(title);
  return open_reply();
}

void TestClient::request_open(const std::string& title) { process_->write_line("open " + title); }

// Call once for each request_open(), in the same order.
xcb_window_t TestClient::open_reply() {
  const auto line = process_->read_line();
  if (!line) throw std::runtime_error("the test client did not open a window");
  return static_cast<xcb_window_t>(std::stoul(*line, nullptr, 16));
}

void TestClient::quit() { process_->stop(); }

std::string test_client_path() { return std::filesystem::canonical(TARNLY_X11_TEST_CLIENT).string(); }

}  // namespace tarnly::x11_testing

/*
 * Drives the hotkey service from both ends: an X client fakes key input and takes competing grabs,
 * while a recording handler collects what the service reports. Key names are first turned into
 * physical key codes, which the client sends through XTEST. The resulting events are recorded when
 * the service's dispatch() runs, which wait_for() calls in a loop until enough have arrived.
 */
#include "hotkeys_testing.hpp"

#include <poll.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tarnly::hotkeys::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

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
      // H is at column 5 of the second row, which starts at 38, so its code is 43.
      if (column != std::string_view::npos) return static_cast<std::uint8_t>(row_starts[row] + column);
    }
  }
  if (key_name.size() > 1 && key_name[0] == 'F') {
    const int number = std::stoi(key_name.substr(1));
    // Function keys lie in three separate runs: F1 to F10 at 67 to 76, F11 and F12 at 95 and 96,
    // F13 to F24 at 191 to 202.
    if (number <= 10) return static_cast<std::uint8_t>(67 + (number - 1));
    if (number <= 12) return static_cast<std::uint8_t>(95 + (number - 11));
    return static_cast<std::uint8_t>(191 + (number - 13));
  }
  throw std::invalid_argument("no such key: " + key_name);
}

TestClient::TestClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  // xcb_connect() returns a connection object even when it fails, so the error has to be asked
  // for; on the throw, the member already built releases it.
  if (xcb_connection_has_error(connection_.get()) != 0) throw std::runtime_error("cannot connect to " + display);
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

void TestClient::press(std::uint8_t keycode) {
  xcb_test_fake_input(connection_.get(), XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_.get());
}

void TestClient::release(std::uint8_t keycode) {
  xcb_test_fake_input(connection_.get(), XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_.get());
}

void TestClient::tap(std::initializer_list<std::uint8_t> keycodes) {
  for (const auto keycode : keycodes) press(keycode);
  for (auto keycode = std::rbegin(keycodes); keycode != std::rend(keycodes); ++keycode) release(*keycode);
  sync();
}

std::uint8_t TestClient::grab(std::uint8_t keycode, std::uint16_t modifiers) {
  const auto cookie =
      xcb_grab_key_checked(connection_.get(), 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(connection_.get(), cookie);
  const std::uint8_t code = error == nullptr ? 0 : error->error_code;
  std::free(error);  // NOLINT(cppcoreguidelines-no-malloc): XCB allocates with malloc
  return code;
}

void TestClient::sync() {
  // The server handles one connection's requests in order, so the reply to this query shows that
  // all earlier ones are done. Its content is not used.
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
  // The handler holds its own share of the vector, so recording stays valid however long the
  // service keeps the handler.
  auto opened = GlobalHotkeys::open(
      [events = events_](const std::string& accelerator, KeyState state) {
        events->push_back({accelerator, state});
      },
      display.c_str());
  if (!opened) throw std::runtime_error(opened.text());
  hotkeys_ = std::move(*opened);
}

const std::vector<HotkeyEvent>& RecordingHotkeys::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (events_->size() < count && Clock::now() < deadline) {
    // Events already read off the socket would not wake poll(), which could then sleep its full
    // 100 ms.
    if (!hotkeys_->has_pending_events()) {
      pollfd readable{.fd = hotkeys_->event_fd(), .events = POLLIN, .revents = 0};
      poll(&readable, 1, 100);
    }
    if (!hotkeys_->dispatch()) break;
  }
  return *events_;
}

}  // namespace tarnly::hotkeys::testing

#pragma once

// A second X client and a recording handler for the hotkey tests.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "hotkeys/global_hotkeys.hpp"
#include "x_session.hpp"

namespace tarnly::hotkeys::testing {

// The private X server comes from the shared test session helper.
using tarnly::testing::run_on_display;
using tarnly::testing::XSession;

// X key codes of the evdev keymap that Xvfb uses: the physical keys, whatever the layout.
namespace keycode {
inline constexpr std::uint8_t control_l = 37;
inline constexpr std::uint8_t alt_l = 64;
inline constexpr std::uint8_t shift_l = 50;
inline constexpr std::uint8_t caps_lock = 66;
inline constexpr std::uint8_t num_lock = 77;
}  // namespace keycode

// The physical key code of a key name of the accelerator form ("A", "7", "F13", "Space").
std::uint8_t evdev_keycode(const std::string& key_name);

// Another X client: fake input through XTEST, and grabs of its own.
class TestClient {
 public:
  explicit TestClient(const std::string& display);
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient() = default;

  void press(std::uint8_t keycode);
  void release(std::uint8_t keycode);
  // Presses the keys in order and releases them in reverse order.
  void tap(std::initializer_list<std::uint8_t> keycodes);
  // Grabs a key on the root window; answers the X error code, 0 on success.
  std::uint8_t grab(std::uint8_t keycode, std::uint16_t modifiers);
  // Waits until the server has processed everything sent so far.
  void sync();

  [[nodiscard]] xcb_connection_t* connection() const { return connection_.get(); }
  [[nodiscard]] xcb_window_t root() const { return root_; }

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = 0;
};

// What a hotkey handler received.
struct HotkeyEvent {
  std::string accelerator;
  KeyState state;
  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};
std::string describe(const std::vector<HotkeyEvent>& events);
// Readable failure messages in GoogleTest.
void PrintTo(const HotkeyEvent& event, std::ostream* out);

// The service under test with a handler that records what it receives.
class RecordingHotkeys {
 public:
  explicit RecordingHotkeys(const std::string& display);

  GlobalHotkeys& service() { return *hotkeys_; }
  // Dispatches until at least `count` events have arrived, or gives up after a generous
  // time (the check that follows then fails). Answers what arrived.
  const std::vector<HotkeyEvent>& wait_for(std::size_t count,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  const std::vector<HotkeyEvent>& events() const { return *events_; }
  void clear() { events_->clear(); }
  void close() { hotkeys_.reset(); }

 private:
  std::shared_ptr<std::vector<HotkeyEvent>> events_ = std::make_shared<std::vector<HotkeyEvent>>();
  std::unique_ptr<GlobalHotkeys> hotkeys_;
};

}  // namespace tarnly::hotkeys::testing

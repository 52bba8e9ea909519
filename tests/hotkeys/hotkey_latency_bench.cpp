// Time from a synthetic key press (XTEST) to the hotkey handler, and to a window being
// unmapped by that handler, on a private Xvfb. Prints the median; asserts no timing.

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hotkeys/global_hotkeys.hpp"
#include "hotkeys_testing.hpp"

namespace tarnly::hotkeys::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int press_count = 200;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Summary {
  double median;
  double p90;
  double worst;
};

// Takes the samples by value, so sorting leaves the caller's vector in press order. There must be
// at least one sample: size() - 1 wraps around on an empty vector, and back() needs an element.
Summary summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double fraction) {
    // The cast truncates to an index, with no interpolation: for 200 samples 0.5 * 199 = 99.5
    // gives index 99, and 0.9 * 199 = 179.1 gives index 179.
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.9), samples.back()};
}

// Waits for an event of `type` about `window` on `connection`; false after a generous limit.
bool wait_for_window_event(xcb_connection_t* connection, std::uint8_t type, xcb_window_t window) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    // Empties XCB's own queue before sleeping, since events already read off the socket would not
    // make poll() return. Events that do not match are dropped, so a later wait cannot find them.
    while (auto* event = xcb_poll_for_event(connection)) {
      // The top bit only marks events that a client sent with SendEvent; the type is in the lower
      // seven.
      const auto event_type = static_cast<std::uint8_t>(event->response_type & 0x7FU);
      bool match = false;
      if (event_type == XCB_UNMAP_NOTIFY && type == XCB_UNMAP_NOTIFY) {
        match = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window;
      } else if (event_type == XCB_MAP_NOTIFY && type == XCB_MAP_NOTIFY) {
        match = reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window;
      }
      std::free(event);  // NOLINT(cppcoreguidelines-no-malloc): XCB allocates with malloc
      if (match) return true;
    }
    pollfd readable{.fd = xcb_get_file_descriptor(connection), .events = POLLIN, .revents = 0};
    poll(&readable, 1, 100);
  }
  return false;
}

TEST(HotkeyLatency, KeyPressToHandlerAndToUnmappedWindow) {
  XSession server;
  TestClient keyboard(server.display());
  TestClient program(server.display());  // owns the window and watches it
  TestClient engine(server.display());   // what the handler uses to hide the window

  auto* program_connection = program.connection();
  const auto window = xcb_generate_id(program_connection);
  const std::uint32_t event_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(program_connection, XCB_COPY_FROM_PARENT, window, program.root(), 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
  xcb_map_window(program_connection, window);
  xcb_flush(program_connection);
  // Unmapping a window that is not mapped gives no UnmapNotify, so the presses may start only once
  // the window is up.
  ASSERT_TRUE(wait_for_window_event(program_connection, XCB_MAP_NOTIFY, window));

  // Declared before the service, so it outlives the handler that writes to it by reference. The
  // epoch value stands for "not handled yet".
  Clock::time_point handled;
  auto opened = GlobalHotkeys::open(
      [&](const std::string&, KeyState state) {
        // The key's release reaches the handler too; ignoring it keeps the timestamp and the
        // window untouched while the next round is prepared.
        if (state != KeyState::pressed) return;
        handled = Clock::now();
        xcb_unmap_window(engine.connection(), window);
        // Without the flush the request would stay in this connection's output buffer, as nothing
        // else here sends on it.
        xcb_flush(engine.connection());
      },
      server.display().c_str());
  ASSERT_TRUE(opened.ok()) << opened.text();
  auto& hotkeys = **opened;
  ASSERT_TRUE(hotkeys.register_accelerator("Ctrl+Alt+B").ok());

  std::vector<double> to_handler;
  std::vector<double> to_unmapped;
  for (int press = 0; press < press_count; ++press) {
    // The modifiers go down and are processed by the server before the clock starts, so only the
    // last key is timed.
    keyboard.press(keycode::control_l);
    keyboard.press(keycode::alt_l);
    keyboard.sync();
    handled = {};

    const auto pressed = Clock::now();
    keyboard.press(evdev_keycode("B"));
    const auto deadline = pressed + std::chrono::seconds(30);
    while (handled == Clock::time_point{} && Clock::now() < deadline) {
      pollfd readable{.fd = hotkeys.event_fd(), .events = POLLIN, .revents = 0};
      poll(&readable, 1, 100);
      ASSERT_TRUE(hotkeys.dispatch());
    }
    ASSERT_NE(handled, Clock::time_point{}) << "press " << press << " never reached the handler";
    ASSERT_TRUE(wait_for_window_event(program_connection, XCB_UNMAP_NOTIFY, window));
    // Read once the program has received the notification, so this figure includes the server's
    // message back to it.
    const auto unmapped = Clock::now();
    to_handler.push_back(milliseconds(handled - pressed));
    to_unmapped.push_back(milliseconds(unmapped - pressed));

    keyboard.release(evdev_keycode("B"));
    keyboard.release(keycode::alt_l);
    keyboard.release(keycode::control_l);
    keyboard.sync();
    hotkeys.dispatch();
    // Each round needs a mapped window again; waiting for MapNotify also keeps the mapping out of
    // the next measurement.
    xcb_map_window(program_connection, window);
    xcb_flush(program_connection);
    ASSERT_TRUE(wait_for_window_event(program_connection, XCB_MAP_NOTIFY, window));
  }

  const auto handler = summarize(to_handler);
  const auto unmap = summarize(to_unmapped);
  std::printf("hotkey latency over %d presses (ms): key press -> handler: median %.3f, p90 %.3f, max %.3f\n",
              press_count, handler.median, handler.p90, handler.worst);
  std::printf("hotkey latency over %d presses (ms): key press -> window unmapped: median %.3f, p90 %.3f, max %.3f\n",
              press_count, unmap.median, unmap.p90, unmap.worst);
  std::printf("goal: median <= 30 ms\n");
  RecordProperty("handler_median_ms", std::to_string(handler.median));
  RecordProperty("unmapped_median_ms", std::to_string(unmap.median));
}

}  // namespace
}  // namespace tarnly::hotkeys::testing

// An extra X client for the end-to-end hotkey tests, on $DISPLAY.
//
//   x_helper grab ACCELERATOR
//     Grabs the combination on the root window the way another program would, prints
//     "grabbed" (or "refused <X error code>") and holds the grab until stdin closes.
//
//   x_helper latency --hide ACCELERATOR --show ACCELERATOR --window HEX [--presses N]
//     Presses the hide combination through XTEST and times how long it takes until the
//     window is unmapped and until it has left the manager's _NET_CLIENT_LIST; then
//     presses the show combination and waits until the window is listed again. Prints
//     one line per press and the medians.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "hotkeys/accelerator.hpp"
#include "hotkeys_testing.hpp"

namespace {

namespace testing = tarnly::hotkeys::testing;
using Clock = std::chrono::steady_clock;

// libxcb hands each reply to the caller as malloc'ed memory, so it has to go back through free and
// not delete.
struct FreeReply {
  void operator()(void* memory) const { std::free(memory); }  // NOLINT(cppcoreguidelines-no-malloc): XCB's malloc
};
// A failed request gives a null reply; unique_ptr doesn't call its deleter for null, so callers
// need only test the pointer.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The key codes to press, modifiers first, and the core modifier mask they make.
struct Combination {
  // The last entry is the key that triggers the hotkey; grab and time_hide rely on that position.
  std::vector<std::uint8_t> keys;
  std::uint16_t mask = 0;
};

// Turns a hotkey text into keys to press. "Ctrl+Alt+H" gives the key codes of Control, Alt and H
// in that order, with the mask 4 | 8 = 12. A text that doesn't parse throws its reason, which main
// prints.
Combination combination(std::string_view text) {
  const auto parsed = tarnly::hotkeys::parse_accelerator(text);
  if (!parsed) throw std::runtime_error(parsed.text());
  const auto& accelerator = *parsed;
  Combination out;
  // Xvfb's default keymap puts Alt on Mod1.
  const struct {
    std::uint8_t bit;
    std::uint8_t keycode;
    std::uint16_t mask;
  } modifiers[] = {
      {tarnly::hotkeys::modifier_ctrl, testing::keycode::control_l, XCB_MOD_MASK_CONTROL},
      {tarnly::hotkeys::modifier_alt, testing::keycode::alt_l, XCB_MOD_MASK_1},
      {tarnly::hotkeys::modifier_shift, testing::keycode::shift_l, XCB_MOD_MASK_SHIFT},
  };
  for (const auto& modifier : modifiers) {
    if ((accelerator.modifiers & modifier.bit) == 0) continue;
    out.keys.push_back(modifier.keycode);
    out.mask = static_cast<std::uint16_t>(out.mask | modifier.mask);
  }
  out.keys.push_back(testing::evdev_keycode(accelerator.key_name));
  return out;
}

// The X server ties a grab to the connection that made it, so client has to stay alive until stdin
// closes.
int grab(const std::string& display, std::string_view text) {
  const Combination wanted = combination(text);
  testing::TestClient client(display);
  const std::uint8_t error = client.grab(wanted.keys.back(), wanted.mask);
  if (error != 0) {
    std::printf("refused %u\n", error);
    return 1;
  }
  std::printf("grabbed\n");
  // Output to a pipe is buffered in blocks, so without the flush a test waiting for "grabbed"
  // would not see it while this process sits in read.
  std::fflush(stdout);
  char buffer[64];
  // The input itself is ignored; the loop ends at end of file or on a read error.
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

// Interning with only_if_exists set to 0 creates the atom when it is missing, so this also works
// before a window manager has used the name.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) throw std::runtime_error("cannot intern " + std::string(name));
  return reply->atom;
}

// Asks the server for the current list each time. The length is counted in 32-bit units, so up to
// 65536 window ids are read. A missing property comes back with format 0 and counts as not listed.
bool listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t client_list, xcb_window_t window) {
  const Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1U << 16U), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes make 3 window ids.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / sizeof(xcb_window_t);
  return std::find(ids, ids + count, window) != ids + count;
}

// Times the hide path by watching X events for one window. The constructor selects the events;
// after that the caller alternates time_hide with tap and wait_listed, so the window is listed
// again before the next measurement.
class LatencyProbe {
 public:
  LatencyProbe(const std::string& display, xcb_window_t window)
      : client_(display), c_(client_.connection()), window_(window), client_list_(atom(c_, "_NET_CLIENT_LIST")) {
    // Changes to the client list arrive as property events on the root window, while the unmapping
    // arrives as a structure event on the window itself, so both have to be selected.
    const std::uint32_t root_mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c_, client_.root(), XCB_CW_EVENT_MASK, root_mask);
    const std::uint32_t window_mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, window_mask);
    // Both selections must have reached the server before a key is pressed, or the first events
    // could be missed.
    client_.sync();
  }

  [[nodiscard]] bool is_listed() { return listed(c_, client_.root(), client_list_, window_); }

  // Presses in order and releases in reverse, as a hand would, so the modifiers are down for as
  // long as the key is.
  void tap(const Combination& keys) {
    for (const auto key : keys.keys) client_.press(key);
    for (auto key = keys.keys.rbegin(); key != keys.keys.rend(); ++key) client_.release(*key);
    client_.sync();
  }

  // Presses with every modifier already down, so the clock starts at the press that fires.
  struct Timing {
    // Negative means not seen. The window can leave the list without an unmap having been noticed,
    // so this field may stay at -1 even in a returned result.
    double unmapped_ms = -1;
    double unlisted_ms = -1;
  };
  std::optional<Timing> time_hide(const Combination& keys, std::chrono::seconds limit) {
    // Events left from showing the window last time would otherwise be read as the effect of this
    // press.
    drain();
    for (std::size_t i = 0; i + 1 < keys.keys.size(); ++i) client_.press(keys.keys[i]);
    client_.sync();
    const auto start = Clock::now();
    client_.press(keys.keys.back());
    Timing timing;
    const auto deadline = start + limit;
    // Ends once the window has left the list, so an unmap that arrives after that is not recorded.
    // A wait that brings no event just goes round again until the deadline.
    while (timing.unlisted_ms < 0 && Clock::now() < deadline) {
      xcb_generic_event_t* event = wait_event(deadline);
      if (event == nullptr) continue;
      // The top bit marks events sent by another client with SendEvent; without the mask they
      // would not match their type.
      const auto type = event->response_type & 0x7FU;
      const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (type == XCB_UNMAP_NOTIFY && timing.unmapped_ms < 0 &&
          reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window_) {
        timing.unmapped_ms = elapsed;
      } else if (type == XCB_PROPERTY_NOTIFY &&
                 reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == client_list_) {
        // The property also changes when other windows come or go, so the list is read again each
        // time. The clock is read after that, so the figure includes the round trip for the list.
        if (!is_listed()) timing.unlisted_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      std::free(event);  // NOLINT(cppcoreguidelines-no-malloc)
    }
    // Released on a timeout as well, because keys left down on the display would disturb whatever
    // is pressed next.
    for (auto key = keys.keys.rbegin(); key != keys.keys.rend(); ++key) client_.release(*key);
    client_.sync();
    if (timing.unlisted_ms < 0) return std::nullopt;
    return timing;
  }

  // Polls the client list; the show path is not timed.
  bool wait_listed(bool wanted, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (is_listed() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);  // NOLINT
  }

  // Looks in the queue before it polls: waiting for a reply, as is_listed does, can already have
  // read events off the socket, and poll would not report those. Null means that no event came
  // this time.
  xcb_generic_event_t* wait_event(Clock::time_point deadline) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return event;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{.fd = xcb_get_file_descriptor(c_), .events = POLLIN, .revents = 0};
    // The clamp matters at both ends: a negative timeout would make poll wait forever once the
    // deadline has passed, and 1000 ms caps each wait.
    poll(&readable, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    return xcb_poll_for_event(c_);
  }

  testing::TestClient client_;
  // Borrowed from client_, which must stay declared above it so that the connection exists when it
  // and the atom are set up.
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t client_list_;
};

// Takes a copy because it sorts. 3, 1, 2 gives 2, and 4, 1, 2, 3 gives (2 + 3) / 2 = 2.5. The list
// must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int latency(const std::string& display, int argc, char** argv) {
  std::string hide_text;
  std::string show_text;
  xcb_window_t window = 0;
  int presses = 30;
  // argc counts the program and the command as well, so complete pairs keep it even: two options
  // with their values make 2 + 4 = 6.
  if (argc % 2 != 0) throw std::runtime_error("every option needs a value");
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--hide") {
      hide_text = argv[i + 1];
    } else if (option == "--show") {
      show_text = argv[i + 1];
    } else if (option == "--window") {
      // Read as hexadecimal, with or without 0x. Text that is no number throws, and main reports
      // it.
      window = static_cast<xcb_window_t>(std::stoul(argv[i + 1], nullptr, 16));
    } else if (option == "--presses") {
      presses = std::stoi(argv[i + 1]);
    } else {
      throw std::runtime_error("unknown option " + std::string(option));
    }
  }
  // Zero can mark a missing --window because no X window has the id 0.
  if (hide_text.empty() || show_text.empty() || window == 0 || presses < 1) throw std::runtime_error("bad arguments");
  const Combination hide = combination(hide_text);
  const Combination show = combination(show_text);
  LatencyProbe probe(display, window);
  // The measurement waits for the window to leave the list, which means nothing unless it is there
  // to begin with.
  if (!probe.wait_listed(true, std::chrono::seconds(30))) throw std::runtime_error("the window is not listed");

  std::vector<double> unmapped;
  std::vector<double> unlisted;
  for (int press = 1; press <= presses; ++press) {
    const auto timing = probe.time_hide(hide, std::chrono::seconds(30));
    if (!timing) throw std::runtime_error("press " + std::to_string(press) + ": the window stayed listed");
    std::printf("press %d: unmapped %.2f ms, out of the client list %.2f ms\n", press, timing->unmapped_ms,
                timing->unlisted_ms);
    // A press without a noticed unmap is left out, as its -1 would pull the median down. This
    // median can therefore rest on fewer values than the other.
    if (timing->unmapped_ms >= 0) unmapped.push_back(timing->unmapped_ms);
    unlisted.push_back(timing->unlisted_ms);
    probe.tap(show);
    if (!probe.wait_listed(true, std::chrono::seconds(30))) throw std::runtime_error("the window did not come back");
    // Let the show path finish (activation) before the next press.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The list of unmap times may be empty and then prints -1; the other has one value for each
  // press, and at least one press is required.
  std::printf("median over %d presses: unmapped %.2f ms, out of the client list %.2f ms\n", presses,
              unmapped.empty() ? -1.0 : median(unmapped), median(unlisted));
  std::fflush(stdout);
  return 0;
}

}  // namespace

// Exits with 0 on success, 1 when a grab is refused or something fails while running, and 2 when
// it was called wrongly.
int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (argc < 2 || display == nullptr) {
    std::fprintf(stderr, "usage: DISPLAY=… x_helper grab ACCELERATOR | latency --hide A --show A --window HEX\n");
    return 2;
  }
  try {
    const std::string_view command = argv[1];
    if (command == "grab" && argc == 3) return grab(display, argv[2]);
    if (command == "latency") return latency(display, argc, argv);
    std::fprintf(stderr, "x_helper: unknown command\n");
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "x_helper: %s\n", error.what());
    return 1;
  }
}

// Benchmark, not a test: the lag from the pointer entering a window, or a window becoming
// active, to the new opacity on it (its _NET_WM_WINDOW_OPACITY changed), 50 times each,
// under openbox with picom. The news goes as in the app: from the backend's event thread
// to one worker that runs the engine. The bench's own connection hears the property
// change as an event. Prints p50 and p95. Goal: p95 <= 50 ms.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_process.hpp"
#include "engine/backends/x11/x11_backend.hpp"
#include "engine/engine.hpp"

namespace {

using namespace tarnly;
using Clock = std::chrono::steady_clock;

constexpr int runs = 50;

// The commands' worker of the app, in small: jobs one after another on one thread.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Jobs already queued still run: run() returns only once the queue is empty, and join() waits
  // for that. done_ is set under the mutex so that the worker cannot check it, find it false and
  // fall asleep after the notification has passed.
  ~Worker() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      // The condition is checked before sleeping, so a job posted before the thread first gets
      // here is not missed, and a spurious wake-up just goes back to waiting.
      wake_.wait(lock, [&] { return done_ || !jobs_.empty(); });
      // An empty queue after the wait means done_ is set; with jobs left, the loop goes on even
      // after done_.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs without the lock, so post() on the backend's event thread never waits for an
      // engine call to end.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool done_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

// The bench's own connection: moves the pointer, asks for activation and hears property changes.
class Observer {
 public:
  explicit Observer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data->root;
    opacity_ = atom("_NET_WM_WINDOW_OPACITY");
    active_ = atom("_NET_ACTIVE_WINDOW");
  }
  // Must come before the first opacity_becomes() for the window, which sleeps until an event
  // arrives. Event masks are kept per client, so this leaves the test client's own selection on
  // its window untouched.
  void listen(xcb_window_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_.get(), window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_.get());
  }
  void point_at(int x, int y) {
    // With the root as destination and no source window, x and y are absolute root coordinates and
    // the pointer moves wherever it was. The flush sends the request now; otherwise it would sit
    // in xcb's buffer during the timing.
    xcb_warp_pointer(c_.get(), XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    xcb_flush(c_.get());
  }
  void activate(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active_;
    message.data.data32[0] = 2;  // from a pager: managers obey it without focus-stealing checks
    // Sent to the root with the substructure masks, as EWMH asks, so that it reaches the window
    // manager; message.window names the window to activate.
    xcb_send_event(c_.get(), 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_.get());
  }
  // Waits for the window's opacity to become `value`, hearing each change; false after 10 s.
  bool opacity_becomes(xcb_window_t window, std::uint32_t value) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      // Read first, then wait: a value already there returns at once, and a change arriving just
      // after the read is queued as an event and wakes the wait. An event of the other window, or
      // one left from an earlier step, only costs one more read.
      if (current(window) == value) return true;
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(c_.get()), &std::free);
      // No event means the connection to the X server is broken.
      if (!event) return false;
    }
    return false;
  }

 private:
  xcb_atom_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            c_.get(), xcb_intern_atom(c_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
  }
  // Asks the server anew on each call, for one 32-bit unit. A missing property, or a failed
  // request, reads as 0, so a window whose property was removed does not count as opaque here.
  std::uint32_t current(xcb_window_t window) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c_.get(), xcb_get_property(c_.get(), 0, window, opacity_, XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  }

  std::unique_ptr<xcb_connection_t, testing::XcbDisconnect> c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t opacity_ = XCB_NONE;
  xcb_atom_t active_ = XCB_NONE;
};

void print(const char* what, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double share) {
    // Takes an actual sample, without interpolation: for 50 samples p50 is index 25 and p95 is
    // index 47 (47.5 cut down), the third slowest. The min keeps a share of 1 inside the vector;
    // an empty vector is not allowed.
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(share * static_cast<double>(millis.size())))];
  };
  std::printf("%s, %zu samples: p50 %.1f ms, p95 %.1f ms, slowest %.1f ms (goal: p95 <= 50 ms)\n", what, millis.size(),
              at(0.5), at(0.95), millis.back());
}

}  // namespace

int main() {
  testing::XSession desktop({.window_manager = true, .compositor = true});
  x11_testing::TestClient client(desktop, {"--window", "--title", "Follow pointer", "--geometry", "40,100,300,300",
                                           "--window", "--title", "Follow focus", "--geometry", "600,100,300,300"});
  const xcb_window_t pointer_window = client.windows().at(0);
  const xcb_window_t focus_window = client.windows().at(1);
  // Activation goes through the window manager, so both windows must be in its client list before
  // the runs.
  if (!x11_testing::eventually([&] { return desktop.client_list().size() >= 2; })) {
    std::fprintf(stderr, "the window manager did not manage the bench windows\n");
    return 1;
  }
  const auto backend = engine::x11::make_backend_for_display(desktop.display().c_str());
  engine::WindowChanges state;
  Worker worker;
  if (!backend->watch_new_windows([](engine::WindowHandle) {}) ||
      !backend->watch_follow([&](const engine::FollowNews& news) {
        // The news is copied into the job, since the job runs on the worker after this callback
        // has returned; the backend and the state are shared by reference.
        worker.post([&, news] { engine::opacity_followed(*backend, state, news); });
      })) {
    std::fprintf(stderr, "the backend cannot follow the pointer or the focus\n");
    return 1;
  }
  Observer observer(desktop.display());
  observer.listen(pointer_window);
  observer.listen(focus_window);
  // The value as the property holds it: 40 % of 255 is 102 (0x66), repeated in all four bytes as
  // 0x66666666.
  const std::uint32_t faded = engine::widen_alpha(engine::percent_to_alpha(40));
  // One mode per window, so each timing has a single cause: the pointer's window stays faded while
  // it is active, and the other stays faded while the pointer is over it.
  for (const auto& [window, mode] : {std::pair{pointer_window, engine::OpacityMode::pointer},
                                     std::pair{focus_window, engine::OpacityMode::active}}) {
    if (!engine::set_window_opacity(*backend, state, window, 40) ||
        !engine::set_window_opacity_mode(*backend, state, window, mode)) {
      std::fprintf(stderr, "the bench windows took no opacity mode\n");
      return 1;
    }
  }

  const auto centre = [&](xcb_window_t window) {
    const auto [x, y] = desktop.position(window);
    // Half of the 300 by 300 size given in the arguments: a window at 600,100 has its centre at
    // 750,250.
    return std::pair{x + 150, y + 150};
  };
  const auto [inside_x, inside_y] = centre(pointer_window);
  const auto [outside_x, outside_y] = centre(focus_window);

  std::vector<double> entering;
  std::vector<double> activating;
  for (int i = 0; i < runs; ++i) {
    // Puts both windows back to faded: the pointer leaves the first, and activating the first
    // takes the focus from the second. Without waiting for both, the opaque value of the previous
    // run would end the timed waits at once.
    observer.point_at(outside_x, outside_y);
    observer.activate(pointer_window);
    if (!observer.opacity_becomes(pointer_window, faded) || !observer.opacity_becomes(focus_window, faded)) {
      std::fprintf(stderr, "run %d: the windows did not fade\n", i);
      return 1;
    }
    auto start = Clock::now();
    observer.point_at(inside_x, inside_y);
    if (!observer.opacity_becomes(pointer_window, engine::opaque_alpha)) {
      std::fprintf(stderr, "run %d: the pointer's window stayed faded\n", i);
      return 1;
    }
    // The sample runs from before the request to the reply that shows the new value, so it
    // includes the bench's own property read.
    entering.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The pointer stays where it is, so only the activation is timed from here.
    start = Clock::now();
    observer.activate(focus_window);
    if (!observer.opacity_becomes(focus_window, engine::opaque_alpha)) {
      std::fprintf(stderr, "run %d: the active window stayed faded\n", i);
      return 1;
    }
    activating.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  backend->stop_watching();
  engine::restore_all(*backend, state);
  print("pointer entered -> opaque", entering);
  print("window activated -> opaque", activating);
  return 0;
}

/*
 * Reads, writes and empties the input shapes of X11 windows, and runs the event thread that keeps
 * chosen windows empty. The free functions work on the connection they are given and wait for the
 * server's answer, so a vanished window shows up as nullopt, XCB_NONE or false. InputKeeper builds
 * on them with its own connection: keep() records a window, refresh() finds and watches its frame
 * and empties both shapes, and run() calls refresh() again when an event concerns either window.
 * Callers and that thread share kept_, which is touched only under mutex_.
 */
#include "engine/backends/x11/x11_input_shape.hpp"

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/backends/x11/xcb_handles.hpp"

namespace tarnly::engine::x11 {
namespace {

constexpr std::string_view default_shape = "default";
constexpr std::string_view rects_prefix = "rects:";

// Waits for the server's verdict on one request, so the cookie must come from a _checked call.
// xcb_request_check() also returns null on a broken connection, hence the second test.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  const Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return !error && xcb_connection_has_error(c) == 0;
}

// An empty vector means the shape is empty; nullopt means no reply came, as for a window that is
// gone. Callers rely on that difference.
std::optional<std::vector<xcb_rectangle_t>> rectangles(xcb_connection_t* c, xcb_window_t window,
                                                       xcb_shape_kind_t kind) {
  const Reply<xcb_shape_get_rectangles_reply_t> reply(
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr));
  if (!reply) return std::nullopt;
  const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(reply.get());
  const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
  return std::vector<xcb_rectangle_t>(first, first + std::max(count, 0));
}

// Compares in list order, so the same area cut into other rectangles counts as different.
bool same(const std::vector<xcb_rectangle_t>& a, const std::vector<xcb_rectangle_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
         });
}

// Takes a number and its separator off the front of `text`. A value that does not fit T fails,
// such as 70000 or -1 for a 16-bit unsigned width. With '\0' as separator, whatever follows the
// number is left for the caller to judge.
template <class T>
bool read_number(std::string_view& text, T& value, char separator) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (separator == '\0') return true;
  if (text.empty() || text.front() != separator) return false;
  text.remove_prefix(1);
  return true;
}

// Empty text yields an empty list, not a failure: that is how an empty shape, written as a bare
// "rects:", comes back.
std::optional<std::vector<xcb_rectangle_t>> parse_rectangles(std::string_view text) {
  std::vector<xcb_rectangle_t> rects;
  while (!text.empty()) {
    xcb_rectangle_t rect{};
    if (!read_number(text, rect.x, ',') || !read_number(text, rect.y, ',') || !read_number(text, rect.width, ',') ||
        !read_number(text, rect.height, '\0'))
      return std::nullopt;
    rects.push_back(rect);
    if (!text.empty()) {
      if (text.front() != ';') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return rects;
}

}  // namespace

bool input_shapes_usable(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (shape == nullptr || shape->present == 0 || xfixes == nullptr || xfixes->present == 0) return false;
  // Both queries are sent before either reply is awaited, so they share one round trip.
  const auto shape_cookie = xcb_shape_query_version(c);
  const auto xfixes_cookie = xcb_xfixes_query_version(c, 5, 0);
  const Reply<xcb_shape_query_version_reply_t> shape_version(xcb_shape_query_version_reply(c, shape_cookie, nullptr));
  const Reply<xcb_xfixes_query_version_reply_t> xfixes_version(
      xcb_xfixes_query_version_reply(c, xfixes_cookie, nullptr));
  // Input shapes came with Shape 1.1; regions as shapes with XFixes 2.
  return shape_version && xfixes_version && xfixes_version->major_version >= 2 &&
         (shape_version->major_version > 1 || shape_version->minor_version >= 1);
}

xcb_window_t frame_of(xcb_connection_t* c, xcb_window_t window) {
  xcb_window_t current = window;
  // A frame is rarely more than two levels deep; the bound only guards a broken server.
  for (int depth = 0; depth < 64; ++depth) {
    // With root > F > W, the first pass sees F as the parent of W and climbs; the second sees the
    // root as the parent of F and returns F. Each level costs a round trip.
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == tree->root || tree->parent == XCB_NONE) return current;
    current = tree->parent;
  }
  return current;
}

std::optional<std::string> read_input_shape(xcb_connection_t* c, xcb_window_t window) {
  const auto input = rectangles(c, window, XCB_SHAPE_SK_INPUT);
  const auto bounding = rectangles(c, window, XCB_SHAPE_SK_BOUNDING);
  if (!input || !bounding) return std::nullopt;
  // An input shape of its own that equals the bounding one acts as none.
  if (same(*input, *bounding)) return std::string(default_shape);
  // Rectangles 0,0,100,50 and 10,60,20,20 give "rects:0,0,100,50;10,60,20,20". An empty input
  // shape on a window with a non-empty bounding one gives "rects:" alone.
  std::string text(rects_prefix);
  for (std::size_t i = 0; i < input->size(); ++i) {
    const xcb_rectangle_t& r = (*input)[i];
    if (i > 0) text += ';';
    text += std::to_string(r.x) + ',' + std::to_string(r.y) + ',' + std::to_string(r.width) + ',' +
            std::to_string(r.height);
  }
  return text;
}

bool put_input_shape(xcb_connection_t* c, xcb_window_t window, std::string_view text) {
  if (text == default_shape) {
    // No region: the window's input is its bounding shape again.
    return succeeded(c, xcb_xfixes_set_window_shape_region_checked(c, window, XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE));
  }
  if (!text.starts_with(rects_prefix)) return false;
  const auto rects = parse_rectangles(text.substr(rects_prefix.size()));
  if (!rects) return false;
  // SET replaces the whole input shape, so a list of no rectangles leaves the window without
  // input. UNSORTED promises the server nothing about their order.
  return succeeded(
      c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                                      static_cast<std::uint32_t>(rects->size()), rects->data()));
}

bool empty_input_shape(xcb_connection_t* c, xcb_window_t window) {
  // Checked first, so that applying it again raises no shape event of its own.
  if (const auto now = rectangles(c, window, XCB_SHAPE_SK_INPUT); now && now->empty()) return true;
  // A region with no rectangles is not the same as XCB_NONE: it takes all input away, whereas
  // XCB_NONE would give the default shape back.
  const xcb_xfixes_region_t region = xcb_generate_id(c);
  xcb_xfixes_create_region(c, region, 0, nullptr);
  const bool done =
      succeeded(c, xcb_xfixes_set_window_shape_region_checked(c, window, XCB_SHAPE_SK_INPUT, 0, 0, region));
  // The window keeps its shape without the region, which would otherwise stay allocated for the
  // life of the connection.
  xcb_xfixes_destroy_region(c, region);
  xcb_flush(c);
  return done;
}

struct InputKeeper::Private {
  Connection connection;
};

std::unique_ptr<InputKeeper> InputKeeper::open(const char* display_name) {
  int screen_number = 0;
  auto connection = std::make_unique<Private>();
  connection->connection.reset(xcb_connect(display_name, &screen_number));
  xcb_connection_t* c = connection->connection.get();
  // xcb_connect() reports failure through the connection's error state, not by a null pointer. The
  // version query in input_shapes_usable() also has to run on this very connection before the
  // keeper uses XFixes on it.
  if (xcb_connection_has_error(c) != 0 || !input_shapes_usable(c)) return nullptr;
  return std::make_unique<InputKeeper>(Key{}, std::move(connection));
}

InputKeeper::InputKeeper(Key /*only open()*/, std::unique_ptr<Private> connection)
    : private_(std::move(connection)), c_(private_->connection.get()) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  // A 1x1 input-only window that is never mapped; it exists just to be the address of the message
  // that ends run().
  wake_ = xcb_generate_id(c_);
  xcb_create_window(c_, 0, wake_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  xcb_flush(c_);
  thread_ = std::thread([this] { run(); });
}

InputKeeper::~InputKeeper() {
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = wake_;
  wake.type = XCB_ATOM_NONE;
  std::array<char, 32> event{};
  std::memcpy(event.data(), &wake, sizeof wake);
  // An empty event mask sends the event to the window's creator: this connection.
  xcb_send_event(c_, 0, wake_, XCB_EVENT_MASK_NO_EVENT, event.data());
  xcb_flush(c_);
  // The thread uses c_, mutex_ and kept_, so it must have ended before the members are destroyed
  // and the connection closes.
  thread_.join();
}

// Keeping a window twice adds no second entry and simply refreshes it. Since refresh() reports
// nothing, the client's shape is read back to learn the result, and on failure the window is
// dropped again.
bool InputKeeper::keep(xcb_window_t window) {
  const std::lock_guard lock(mutex_);
  const auto [entry, added] = kept_.try_emplace(window, XCB_NONE);
  // Watched before the shape is set: a frame made meanwhile is told by an event.
  if (added) watch(window, true);
  refresh(window);
  const auto now = rectangles(c_, window, XCB_SHAPE_SK_INPUT);
  const bool done = now && now->empty();
  if (!done) release_locked(window);
  return done;
}

void InputKeeper::release(xcb_window_t window) {
  const std::lock_guard lock(mutex_);
  release_locked(window);
}

void InputKeeper::release_locked(xcb_window_t window) {
  const auto found = kept_.find(window);
  if (found == kept_.end()) return;
  watch(window, false);
  // A window without a frame is stored as its own frame, and its watch has already ended above.
  if (found->second != XCB_NONE && found->second != window) watch(found->second, false);
  kept_.erase(found);
  xcb_flush(c_);
}

void InputKeeper::watch(xcb_window_t window, bool on) {
  const std::uint32_t mask = on ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
  // Event masks are per connection: this changes what this keeper hears, nobody else.
  xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
  xcb_shape_select_input(c_, window, on ? 1 : 0);
}

// When a window moves from frame 0x20 to 0x30, 0x20 is no longer watched, 0x30 is, and 0x30 is
// stored. The new frame is watched before it is emptied, so a later change to it raises an event.
void InputKeeper::refresh(xcb_window_t window) {
  const auto found = kept_.find(window);
  if (found == kept_.end()) return;
  const xcb_window_t frame = frame_of(c_, window);
  if (frame == XCB_NONE) return;  // gone; its DestroyNotify ends the keeping
  if (frame != found->second) {
    if (found->second != XCB_NONE && found->second != window) watch(found->second, false);
    if (frame != window) watch(frame, true);
    found->second = frame;
  }
  (void)empty_input_shape(c_, window);
  if (frame != window) (void)empty_input_shape(c_, frame);
}

void InputKeeper::run() {
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_, &xcb_shape_id);
  // The server assigns extension event numbers at run time, so this one cannot be a case label and
  // is compared under default.
  const auto shape_notify = static_cast<std::uint8_t>(shape->first_event + XCB_SHAPE_NOTIFY);
  while (true) {
    // Null when the connection is lost: nothing more will come.
    const Reply<xcb_generic_event_t> event(xcb_wait_for_event(c_));
    if (!event) return;
    // The top bit marks events sent by another client; without it they match the same cases.
    const auto type = static_cast<std::uint8_t>(event->response_type & 0x7F);
    xcb_window_t about = XCB_NONE;
    switch (type) {
      case 0:
        continue;  // an error of a request about a window that went meanwhile
      case XCB_CLIENT_MESSAGE:
        if (reinterpret_cast<const xcb_client_message_event_t*>(event.get())->window == wake_) return;
        continue;
      case XCB_REPARENT_NOTIFY:
        about = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->window;
        break;
      case XCB_CONFIGURE_NOTIFY:
        about = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get())->window;
        break;
      case XCB_MAP_NOTIFY:
        about = reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window;
        break;
      // Only a client is a key here, so the end of a mere frame erases nothing.
      case XCB_DESTROY_NOTIFY: {
        const std::lock_guard lock(mutex_);
        kept_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
        continue;
      }
      default:
        if (type != shape_notify) continue;
        about = reinterpret_cast<const xcb_shape_notify_event_t*>(event.get())->affected_window;
    }
    // Locked only once an event is in hand, so keep() and release() are not held up while the
    // thread waits.
    const std::lock_guard lock(mutex_);
    std::vector<xcb_window_t> touched;
    for (const auto& [client, frame] : kept_) {
      if (about == client || about == frame) touched.push_back(client);
    }
    // Matches are collected first because refresh() rewrites the frames stored in kept_. The shape
    // events its own changes raise end here too: the shape is then already empty and is not set
    // again.
    for (const xcb_window_t client : touched) refresh(client);
    xcb_flush(c_);
  }
}

}  // namespace tarnly::engine::x11

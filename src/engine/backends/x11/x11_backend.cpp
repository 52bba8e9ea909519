#include "engine/backends/x11/x11_backend.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include "engine/backends/linux_process.hpp"
#include "engine/backends/x11/x11_text.hpp"
#include "engine/backends/x11/xcb_handles.hpp"
#include "engine/text.hpp"

namespace tarnly::engine::x11 {
namespace {

using namespace std::chrono_literals;

// How long the window manager gets to act on a request before we give up waiting.
constexpr auto window_manager_timeout = 2s;
// Title read length in 32-bit units: 4096 bytes, more than the 2044 UTF-8 bytes that
// the 511 UTF-16 units the engine keeps can take.
constexpr std::uint32_t title_read_longs = 1024;
// What a failed request reports as its last error when the X server gave no code.
constexpr std::uint32_t connection_error = 0xFFFF;

constexpr std::string_view wayland_reason =
    "This is a Wayland session and no X11 display can be reached. Wayland does not let one program "
    "change another program's windows; log in to an X11 (Xorg) session to use this tool.";
constexpr std::string_view no_display_reason =
    "No X11 display could be opened (DISPLAY is not set or the X server refused the connection), so this "
    "tool cannot change other programs' windows. Start it inside an X11 desktop session.";
constexpr std::string_view no_window_manager_reason =
    "No window manager with EWMH support is running on this X11 display, so other programs' windows can "
    "neither be listed nor changed. Start the desktop's window manager and try again.";
constexpr std::string_view connection_lost_reason =
    "The connection to the X11 display was lost. Restart the tool to control windows again.";

bool wayland_session() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  return (session != nullptr && std::string_view(session) == "wayland") ||
         (wayland_display != nullptr && *wayland_display != '\0');
}

// X window ids are 29-bit values; a larger handle names no X window.
std::optional<xcb_window_t> to_xid(WindowHandle window) {
  if (window == 0 || window > std::numeric_limits<xcb_window_t>::max()) return std::nullopt;
  return static_cast<xcb_window_t>(window);
}

// ICCCM WM_STATE: a window without it, or in WithdrawnState, is held by no window manager.
bool withdrawn(const std::optional<std::uint32_t>& wm_state) {
  return !wm_state || *wm_state == XCB_ICCCM_WM_STATE_WITHDRAWN;
}

template <class Check>
bool wait_until(Check&& check) {
  const auto deadline = std::chrono::steady_clock::now() + window_manager_timeout;
  auto pause = 1ms;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, 20ms);
  }
  return true;
}

std::string_view property_bytes(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->type == XCB_NONE) return {};
  const auto length = xcb_get_property_value_length(reply);
  if (length <= 0) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(length)};
}

std::vector<std::uint32_t> property_longs(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->type == XCB_NONE || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  const auto count = static_cast<std::size_t>(std::max(0, xcb_get_property_value_length(reply))) / 4;
  return {values, values + count};
}

std::optional<std::uint32_t> property_cardinal(const xcb_get_property_reply_t* reply) {
  const std::vector<std::uint32_t> values = property_longs(reply);
  if (values.empty()) return std::nullopt;
  return values.front();
}

}  // namespace

struct X11Backend::Display {
  // Releases what xcb_ewmh_init_atoms allocated, once the atoms were read.
  struct Ewmh {
    xcb_ewmh_connection_t value{};
    bool ready = false;
    Ewmh() = default;
    Ewmh(const Ewmh&) = delete;
    Ewmh& operator=(const Ewmh&) = delete;
    ~Ewmh() {
      if (ready) xcb_ewmh_connection_wipe(&value);
    }
  };

  Connection connection;  // declared first: closed after the EWMH data that refers to it
  Ewmh ewmh;
  int screen_number = 0;
  xcb_window_t root = XCB_NONE;
  std::uint32_t resource_id_mask = 0;
  bool has_client_ids = false;  // X-Resource 1.2 or later
  xcb_atom_t opacity = XCB_NONE;
  xcb_atom_t wm_state = XCB_NONE;
  xcb_atom_t compound_text = XCB_NONE;
  xcb_atom_t hidden_mark = XCB_NONE;
  bool input_shapes = false;  // XFixes 2 and Shape 1.1: click-through is possible

  // Round trips, counted only while a benchmark asks (count_round_trips()). A wait is a
  // round trip of its own when its request went out after the previous counted wait.
  mutable bool counting = false;
  mutable std::uint64_t round_trips = 0;
  mutable std::uint32_t sent_by_last_wait = 0;

  // Called before each wait for the answer to request `sequence`.
  void waiting_for(unsigned int sequence) const {
    if (!counting || (round_trips > 0 && sequence <= sent_by_last_wait)) return;
    ++round_trips;
    // A request without an answer marks how far this wait's flush goes.
    sent_by_last_wait = xcb_no_operation(connection.get()).sequence;
  }

  [[nodiscard]] xcb_connection_t* c() const { return connection.get(); }
  [[nodiscard]] const xcb_ewmh_connection_t& atoms() const { return ewmh.value; }
  // The EWMH request helpers take the connection data as non-const.
  xcb_ewmh_connection_t* requests() { return &ewmh.value; }
};

struct X11Backend::Snapshot {
  bool exists = false;
  std::optional<std::uint32_t> wm_state;
  std::u16string title;
  bool above = false;
  std::vector<std::uint32_t> states;  // the whole _NET_WM_STATE
  bool application = true;            // not a dock, panel, menu, tooltip, …
  std::optional<std::uint32_t> opacity;
  std::uint32_t process_id = 0;
  std::optional<std::uint32_t> hidden_mark;
};

namespace {

using Display = X11Backend::Display;
using Snapshot = X11Backend::Snapshot;

std::unique_ptr<Display> open_display(const char* display_name, std::string& failure) {
  int screen_number = 0;
  Connection connection(xcb_connect(display_name, &screen_number));
  if (xcb_connection_has_error(connection.get()) != 0) {
    failure = wayland_session() ? wayland_reason : no_display_reason;
    return nullptr;
  }
  auto display = std::make_unique<Display>();
  xcb_connection_t* c = connection.get();
  display->screen_number = screen_number;

  xcb_intern_atom_cookie_t* ewmh_cookies = xcb_ewmh_init_atoms(c, &display->ewmh.value);
  const auto intern = [c](std::string_view name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  };
  const std::array own_cookies{intern("_NET_WM_WINDOW_OPACITY"), intern("WM_STATE"), intern("COMPOUND_TEXT"),
                               intern("_TARNLY_HIDDEN_BY")};
  xcb_res_query_version_cookie_t version_cookie{};
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  const bool res_present = res != nullptr && res->present != 0;
  if (res_present) version_cookie = xcb_res_query_version(c, 1, 2);

  // The helper frees its cookies, and its own allocations when it fails.
  display->ewmh.ready = xcb_ewmh_init_atoms_replies(&display->ewmh.value, ewmh_cookies, nullptr) != 0;
  std::array<xcb_atom_t, 4> own_atoms{};
  for (std::size_t i = 0; i < own_cookies.size(); ++i) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, own_cookies[i], nullptr));
    if (reply) own_atoms[i] = reply->atom;
  }
  if (res_present) {
    const Reply<xcb_res_query_version_reply_t> version(xcb_res_query_version_reply(c, version_cookie, nullptr));
    display->has_client_ids =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
  }
  if (!display->ewmh.ready || display->ewmh.value.nb_screens <= screen_number) {
    failure = connection_lost_reason;
    return nullptr;
  }
  display->root = display->ewmh.value.screens[screen_number]->root;
  display->resource_id_mask = xcb_get_setup(c)->resource_id_mask;
  display->opacity = own_atoms[0];
  display->wm_state = own_atoms[1];
  display->compound_text = own_atoms[2];
  display->hidden_mark = own_atoms[3];
  display->connection = std::move(connection);
  return display;
}

// The error code of a checked request, 0 when it succeeded.
std::uint32_t request_error(const Display& display, xcb_void_cookie_t cookie) {
  display.waiting_for(cookie.sequence);
  const Reply<xcb_generic_error_t> error(xcb_request_check(display.c(), cookie));
  if (error) return error->error_code;
  return xcb_connection_has_error(display.c()) != 0 ? connection_error : 0;
}

Reply<xcb_get_property_reply_t> take(const Display& display, xcb_get_property_cookie_t cookie) {
  display.waiting_for(cookie.sequence);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(display.c(), cookie, &error));
  std::free(error);
  return reply;
}

xcb_get_property_cookie_t request(const Display& display, xcb_window_t window, xcb_atom_t property,
                                  std::uint32_t longs = 64) {
  return xcb_get_property(display.c(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

// The window manager's client windows. In stacking order, bottom first, they serve
// listings; the plain client list (in mapping order) is what decides whether a window is
// managed, since a manager may update the two properties at different moments.
enum class ClientOrder { stacking, mapping };

// The manager's client list, asked for in one step and read in another, so that other
// requests can share its round trip.
struct ClientListRequest {
  xcb_get_property_cookie_t preferred;
  xcb_get_property_cookie_t fallback;
};

ClientListRequest ask_client_list(const Display& display, ClientOrder order) {
  const auto& atoms = display.atoms();
  constexpr std::uint32_t most_windows = 1U << 20;
  const xcb_atom_t preferred =
      order == ClientOrder::stacking ? atoms._NET_CLIENT_LIST_STACKING : atoms._NET_CLIENT_LIST;
  const xcb_atom_t fallback = order == ClientOrder::stacking ? atoms._NET_CLIENT_LIST : atoms._NET_CLIENT_LIST_STACKING;
  return {request(display, display.root, preferred, most_windows),
          request(display, display.root, fallback, most_windows)};
}

std::vector<xcb_window_t> take_client_list(const Display& display, const ClientListRequest& asked) {
  const auto first_reply = take(display, asked.preferred);
  const auto second_reply = take(display, asked.fallback);
  const bool has_first = first_reply && first_reply->type != XCB_NONE;
  return property_longs(has_first ? first_reply.get() : second_reply.get());
}

std::vector<xcb_window_t> managed_windows(const Display& display, ClientOrder order) {
  return take_client_list(display, ask_client_list(display, order));
}

bool is_managed(const Display& display, xcb_window_t window) {
  const std::vector<xcb_window_t> managed = managed_windows(display, ClientOrder::mapping);
  return std::find(managed.begin(), managed.end(), window) != managed.end();
}

std::u16string decode_title(const Display& display, const xcb_get_property_reply_t* net_wm_name,
                            const xcb_get_property_reply_t* wm_name) {
  if (const std::string_view utf8 = property_bytes(net_wm_name); !utf8.empty()) return text::utf8_to_utf16(utf8);
  const std::string_view bytes = property_bytes(wm_name);
  if (bytes.empty()) return {};
  if (wm_name->type == display.compound_text) return text::utf8_to_utf16(compound_text_to_utf8(bytes));
  if (wm_name->type == display.atoms().UTF8_STRING) return text::utf8_to_utf16(bytes);
  return text::utf8_to_utf16(latin1_to_utf8(bytes));
}

// Process ids of the clients that own `windows`, keyed by client id base: one X-Resource
// request for all of them, one entry per client.
std::unordered_map<std::uint32_t, std::uint32_t> client_process_ids(const Display& display,
                                                                    std::span<const xcb_window_t> windows) {
  std::unordered_map<std::uint32_t, std::uint32_t> process_ids;
  if (!display.has_client_ids) return process_ids;
  std::vector<xcb_res_client_id_spec_t> specs;
  std::unordered_set<std::uint32_t> clients;
  for (const xcb_window_t window : windows) {
    const std::uint32_t client = window & ~display.resource_id_mask;
    // Client 0 is the server itself; as a query it would mean every client.
    if (client != 0 && clients.insert(client).second)
      specs.push_back({client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  }
  if (specs.empty()) return process_ids;
  const auto cookie = xcb_res_query_client_ids(display.c(), static_cast<std::uint32_t>(specs.size()), specs.data());
  display.waiting_for(cookie.sequence);
  const Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(display.c(), cookie, nullptr));
  if (!reply) return process_ids;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    process_ids[it.data->spec.client] = *xcb_res_client_id_value_value(it.data);
  }
  return process_ids;
}

// Desktop furniture is never offered to the user: docks and panels, the desktop itself,
// menus, tooltips, notifications and the like.
bool application_type(const xcb_ewmh_connection_t& atoms, xcb_atom_t type) {
  const std::array furniture{
      atoms._NET_WM_WINDOW_TYPE_DOCK,    atoms._NET_WM_WINDOW_TYPE_DESKTOP,    atoms._NET_WM_WINDOW_TYPE_TOOLBAR,
      atoms._NET_WM_WINDOW_TYPE_MENU,    atoms._NET_WM_WINDOW_TYPE_SPLASH,     atoms._NET_WM_WINDOW_TYPE_NOTIFICATION,
      atoms._NET_WM_WINDOW_TYPE_TOOLTIP, atoms._NET_WM_WINDOW_TYPE_POPUP_MENU, atoms._NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
      atoms._NET_WM_WINDOW_TYPE_COMBO,   atoms._NET_WM_WINDOW_TYPE_DND,
  };
  return std::ranges::find(furniture, type) == furniture.end();
}

// Reads everything the backend needs about `windows` with all requests sent before the
// first reply is read, so the cost is a couple of round trips whatever the count.
std::vector<Snapshot> read_snapshots(const Display& display, std::span<const xcb_window_t> windows) {
  const auto& atoms = display.atoms();
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t net_wm_name, wm_name, wm_state, net_wm_state, opacity, net_wm_pid, mark, type;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back({
        .attributes = xcb_get_window_attributes(display.c(), window),
        .net_wm_name = request(display, window, atoms._NET_WM_NAME, title_read_longs),
        .wm_name = request(display, window, XCB_ATOM_WM_NAME, title_read_longs),
        .wm_state = request(display, window, display.wm_state, 2),
        .net_wm_state = request(display, window, atoms._NET_WM_STATE),
        .opacity = request(display, window, display.opacity, 1),
        .net_wm_pid = request(display, window, atoms._NET_WM_PID, 1),
        .mark = request(display, window, display.hidden_mark, 1),
        .type = request(display, window, atoms._NET_WM_WINDOW_TYPE, 1),
    });
  }
  const auto process_ids = client_process_ids(display, windows);

  std::vector<Snapshot> snapshots(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Snapshot& snapshot = snapshots[i];
    display.waiting_for(cookies[i].attributes.sequence);
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(display.c(), cookies[i].attributes, &error));
    std::free(error);
    const auto net_wm_name = take(display, cookies[i].net_wm_name);
    const auto wm_name = take(display, cookies[i].wm_name);
    const auto wm_state = take(display, cookies[i].wm_state);
    const auto net_wm_state = take(display, cookies[i].net_wm_state);
    const auto opacity = take(display, cookies[i].opacity);
    const auto net_wm_pid = take(display, cookies[i].net_wm_pid);
    const auto mark = take(display, cookies[i].mark);
    const auto type = take(display, cookies[i].type);
    if (!attributes) continue;

    snapshot.exists = true;
    snapshot.title = decode_title(display, net_wm_name.get(), wm_name.get());
    snapshot.wm_state = property_cardinal(wm_state.get());
    snapshot.states = property_longs(net_wm_state.get());
    snapshot.above = std::ranges::find(snapshot.states, atoms._NET_WM_STATE_ABOVE) != snapshot.states.end();
    // The first type is the one the window means; managers fall back to later ones.
    if (const auto first_type = property_cardinal(type.get()))
      snapshot.application = application_type(atoms, *first_type);
    snapshot.opacity = property_cardinal(opacity.get());
    snapshot.hidden_mark = property_cardinal(mark.get());
    // The server knows the pid of a local client; _NET_WM_PID is what a remote one claims.
    const auto known = process_ids.find(windows[i] & ~display.resource_id_mask);
    snapshot.process_id = known != process_ids.end() ? known->second : property_cardinal(net_wm_pid.get()).value_or(0);
  }
  return snapshots;
}

Snapshot read_snapshot(const Display& display, xcb_window_t window) {
  return read_snapshots(display, std::span(&window, 1)).front();
}

bool has_state(const Display& display, xcb_window_t window, xcb_atom_t state) {
  const auto reply = take(display, request(display, window, display.atoms()._NET_WM_STATE));
  const std::vector<std::uint32_t> states = property_longs(reply.get());
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool has_above(const Display& display, xcb_window_t window) {
  return has_state(display, window, display.atoms()._NET_WM_STATE_ABOVE);
}

std::uint32_t write_cardinal(const Display& display, xcb_window_t window, xcb_atom_t property, std::uint32_t value) {
  return request_error(display, xcb_change_property_checked(display.c(), XCB_PROP_MODE_REPLACE, window, property,
                                                            XCB_ATOM_CARDINAL, 32, 1, &value));
}

std::uint32_t delete_property(const Display& display, xcb_window_t window, xcb_atom_t property) {
  return request_error(display, xcb_delete_property_checked(display.c(), window, property));
}

// Asks the window manager to put a window on top or take it off, and waits until it has.
bool request_above(Display& display, xcb_window_t window, bool above) {
  const auto& atoms = display.atoms();
  const auto action = above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE;
  // Source "other" (a pager): window managers obey it without focus-stealing checks.
  xcb_ewmh_request_change_wm_state(display.requests(), display.screen_number, window, action, atoms._NET_WM_STATE_ABOVE,
                                   XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
  xcb_flush(display.c());
  if (wait_until([&] { return has_above(display, window) == above; })) return true;
  if (above) return false;
  // A manager may take an above state the window carried when it was mapped as the
  // window's own layer and ignore its removal (icewm does). A below state replaces that
  // layer, and taking the below state away leaves the window in the normal one.
  const auto change_below = [&](xcb_ewmh_wm_state_action_t below_action) {
    xcb_ewmh_request_change_wm_state(display.requests(), display.screen_number, window, below_action,
                                     atoms._NET_WM_STATE_BELOW, XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(display.c());
  };
  change_below(XCB_EWMH_WM_STATE_ADD);
  const bool replaced = wait_until([&] { return has_state(display, window, atoms._NET_WM_STATE_BELOW); });
  change_below(XCB_EWMH_WM_STATE_REMOVE);
  if (!replaced) return false;
  return wait_until(
      [&] { return !has_state(display, window, atoms._NET_WM_STATE_BELOW) && !has_above(display, window); });
}

// Sets the above state of a window that no window manager holds: EWMH lets the client's
// side write the property itself, and the manager reads it when the window is mapped.
bool write_above(const Display& display, xcb_window_t window, bool above) {
  const auto& atoms = display.atoms();
  const auto reply = take(display, request(display, window, atoms._NET_WM_STATE));
  std::vector<std::uint32_t> states = property_longs(reply.get());
  std::erase(states, atoms._NET_WM_STATE_ABOVE);
  if (above) states.push_back(atoms._NET_WM_STATE_ABOVE);
  return request_error(display, xcb_change_property_checked(
                                    display.c(), XCB_PROP_MODE_REPLACE, window, atoms._NET_WM_STATE, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(states.size()), states.data())) == 0;
}

bool window_gone_or_unmanaged(const Display& display, xcb_window_t window) {
  return !read_snapshot(display, window).exists || !is_managed(display, window);
}

}  // namespace

X11Backend::X11Backend(const char* display_name) : display_(open_display(display_name, connect_failure_)) {
  if (display_name != nullptr) display_name_ = display_name;
  if (display_) display_->input_shapes = input_shapes_usable(display_->c());
}

struct X11Backend::Watch {
  xcb_window_t wake = XCB_NONE;  // an unmapped window of ours; an event sent to it ends the thread
  WindowAppeared appeared;
  std::unordered_set<xcb_window_t> listed;  // the client list as last read
  std::thread thread;
};

X11Backend::~X11Backend() { stop_watching(); }

X11Backend::Display* X11Backend::usable_display() {
  if (!display_ || xcb_connection_has_error(display_->c()) != 0) return nullptr;
  // Without a watch nothing selects events on this connection: drop stray errors of
  // unchecked requests. With one, its thread reads every event.
  if (!watch_) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(display_->c())}) {
    }
  }
  return display_.get();
}

Abilities X11Backend::abilities() {
  return {.unavailable_reason = unavailable_reason(),
          .opacity_visible = opacity_visible(),
          .click_through = click_through_possible(),
          .follow_pointer = opacity_mode_possible(OpacityMode::pointer),
          .follow_active = opacity_mode_possible(OpacityMode::active)};
}

std::string X11Backend::unavailable_reason() {
  const std::lock_guard lock(mutex_);
  if (!display_) return connect_failure_;
  Display* display = usable_display();
  if (display == nullptr) return std::string(connection_lost_reason);
  // An EWMH manager names a child window that names itself back; a stale value left by
  // a manager that has gone does not.
  const auto& atoms = display->atoms();
  const auto root_cookie = request(*display, display->root, atoms._NET_SUPPORTING_WM_CHECK, 1);
  // The check window of the manager seen last is asked at once: one round trip while the
  // manager stays, which is every command but the first.
  std::optional<xcb_get_property_cookie_t> known_cookie;
  if (window_manager_check_ != XCB_NONE)
    known_cookie = request(*display, window_manager_check_, atoms._NET_SUPPORTING_WM_CHECK, 1);
  const auto check_window = property_cardinal(take(*display, root_cookie).get());
  std::optional<std::uint32_t> named_back;
  if (known_cookie) {
    const auto on_known = take(*display, *known_cookie);
    if (check_window == window_manager_check_) named_back = property_cardinal(on_known.get());
  }
  window_manager_check_ = XCB_NONE;
  if (!check_window || *check_window == XCB_NONE) return std::string(no_window_manager_reason);
  if (!named_back)
    named_back =
        property_cardinal(take(*display, request(*display, *check_window, atoms._NET_SUPPORTING_WM_CHECK, 1)).get());
  if (named_back != check_window) return std::string(no_window_manager_reason);
  window_manager_check_ = *check_window;
  return {};
}

bool X11Backend::topmost_of(std::uint32_t window, const Snapshot& snapshot) const {
  // A window we withdrew keeps the above state it had then (or was given since).
  if (const auto hidden = hidden_.find(window); hidden != hidden_.end() && withdrawn(snapshot.wm_state))
    return std::ranges::find(hidden->second.states, display_->atoms()._NET_WM_STATE_ABOVE) !=
           hidden->second.states.end();
  return snapshot.above;
}

bool X11Backend::still_there(WindowHandle window, const Snapshot& snapshot) {
  const auto hidden = hidden_.find(window);
  if (hidden == hidden_.end()) return snapshot.exists;
  // X hands a freed id to the next window soon; a window we hid still carries our mark.
  if (snapshot.exists && snapshot.hidden_mark == static_cast<std::uint32_t>(::getpid())) return true;
  hidden_.erase(hidden);
  return false;
}

std::vector<WindowFacts> X11Backend::top_level_windows() {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  if (display == nullptr) return {};
  std::vector<xcb_window_t> windows = managed_windows(*display, ClientOrder::stacking);
  std::reverse(windows.begin(), windows.end());
  std::vector<Snapshot> snapshots = read_snapshots(*display, windows);
  std::vector<WindowFacts> facts;
  facts.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Snapshot& snapshot = snapshots[i];
    if (!snapshot.exists) continue;  // closed since the list was read
    const bool visible = !withdrawn(snapshot.wm_state);
    if (!visible) {
      facts.push_back({.handle = windows[i], .visible = false});
      continue;
    }
    facts.push_back({
        .handle = windows[i],
        .visible = true,
        .title = std::move(snapshot.title),
        .process_id = snapshot.process_id,
        .topmost = topmost_of(windows[i], snapshot),
        .application = snapshot.application,
    });
  }
  return facts;
}

bool X11Backend::is_window(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return false;
  return still_there(window, read_snapshot(*display, *xid));
}

std::vector<VisibleWindow> X11Backend::visible_windows(std::span<const WindowHandle> windows) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  if (display == nullptr) return {};
  std::vector<std::uint32_t> xids;
  std::vector<WindowHandle> handles;
  for (const WindowHandle window : windows) {
    if (const auto xid = to_xid(window)) {
      xids.push_back(*xid);
      handles.push_back(window);
    }
  }
  // Both in one round trip.
  const ClientListRequest asked = ask_client_list(*display, ClientOrder::mapping);
  const std::vector<Snapshot> snapshots = read_snapshots(*display, xids);
  const std::vector<xcb_window_t> managed = take_client_list(*display, asked);
  std::vector<VisibleWindow> visible;
  for (std::size_t i = 0; i < xids.size(); ++i) {
    const Snapshot& snapshot = snapshots[i];
    // A window this backend hid counts only while it carries our mark, as in is_window().
    if (const auto hidden = hidden_.find(handles[i]); hidden != hidden_.end()) {
      if (!snapshot.exists || snapshot.hidden_mark != static_cast<std::uint32_t>(::getpid())) {
        hidden_.erase(hidden);
        continue;
      }
    }
    if (snapshot.exists && !withdrawn(snapshot.wm_state) && std::ranges::find(managed, xids[i]) != managed.end())
      visible.push_back({handles[i], snapshot.process_id});
  }
  return visible;
}

bool X11Backend::is_window_visible(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return false;
  // Visible means managed and not withdrawn; a minimised (iconic) window counts.
  const ClientListRequest asked = ask_client_list(*display, ClientOrder::mapping);
  const Snapshot snapshot = read_snapshot(*display, *xid);
  const std::vector<xcb_window_t> managed = take_client_list(*display, asked);
  return snapshot.exists && !withdrawn(snapshot.wm_state) && std::ranges::find(managed, *xid) != managed.end();
}

std::optional<WindowDescription> X11Backend::describe(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return std::nullopt;
  Snapshot snapshot = read_snapshot(*display, *xid);
  if (!still_there(window, snapshot)) return std::nullopt;
  return WindowDescription{
      .title = std::move(snapshot.title), .process_id = snapshot.process_id, .topmost = topmost_of(*xid, snapshot)};
}

std::uint32_t X11Backend::window_process_id(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return 0;
  return read_snapshot(*display, *xid).process_id;
}

std::uint32_t X11Backend::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string X11Backend::process_executable_path(std::uint32_t process_id) { return linux_executable_path(process_id); }

bool X11Backend::opacity_visible() {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  // Without a connection every window call fails with its own answer.
  if (display == nullptr || !display->ewmh.ready) return true;
  const xcb_get_selection_owner_cookie_t cookie = xcb_ewmh_get_wm_cm_owner(display->requests(), display->screen_number);
  xcb_window_t owner = XCB_NONE;
  display->waiting_for(cookie.sequence);
  if (xcb_ewmh_get_wm_cm_owner_reply(display->requests(), cookie, &owner, nullptr) == 0) return false;
  return owner != XCB_NONE;
}

OpacityReading X11Backend::read_opacity(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return {};
  const Snapshot snapshot = read_snapshot(*display, *xid);
  OpacityReading reading{.exists = still_there(window, snapshot), .process_id = snapshot.process_id};
  if (snapshot.opacity) reading.opacity = WindowOpacity{.alpha = *snapshot.opacity};
  return reading;
}

OpacityChange X11Backend::set_opacity(WindowHandle window, std::uint8_t alpha,
                                      const std::optional<WindowOpacity>& /*before*/) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return OpacityChange::refused;
  // One checked write: the property is the window's opacity, for the compositor to show.
  if (write_cardinal(*display, *xid, display->opacity, widen_alpha(alpha)) != 0) return OpacityChange::refused;
  return OpacityChange::done;
}

bool X11Backend::put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return false;
  if (!before) return delete_property(*display, *xid, display->opacity) == 0;
  return write_cardinal(*display, *xid, display->opacity, before->alpha) == 0;
}

bool X11Backend::is_topmost(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return false;
  return topmost_of(*xid, read_snapshot(*display, *xid));
}

bool X11Backend::set_topmost(WindowHandle window, bool topmost) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return false;
  const Snapshot snapshot = read_snapshot(*display, *xid);
  if (!snapshot.exists) return false;
  if (withdrawn(snapshot.wm_state) || !is_managed(*display, *xid)) {
    if (const auto hidden = hidden_.find(window); hidden != hidden_.end()) {
      std::vector<std::uint32_t>& states = hidden->second.states;
      std::erase(states, display->atoms()._NET_WM_STATE_ABOVE);
      if (topmost) states.push_back(display->atoms()._NET_WM_STATE_ABOVE);
    }
    return write_above(*display, *xid, topmost);
  }
  return request_above(*display, *xid, topmost);
}

void X11Backend::show_window(WindowHandle window, ShowCommand command) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return;
  if (command == ShowCommand::hide) {
    hide_windows_locked(*display, std::span(&*xid, 1));
  } else {
    restore(*display, *xid);
  }
}

void X11Backend::hide_windows(std::span<const WindowHandle> windows) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  if (display == nullptr) return;
  std::vector<std::uint32_t> xids;
  for (const WindowHandle window : windows) {
    if (const auto xid = to_xid(window)) xids.push_back(*xid);
  }
  hide_windows_locked(*display, xids);
}

void X11Backend::hide_windows_locked(Display& display, std::span<const std::uint32_t> windows) {
  const std::vector<Snapshot> snapshots = read_snapshots(display, windows);
  std::vector<std::uint32_t> leaving;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (start_hiding(display, windows[i], snapshots[i])) leaving.push_back(windows[i]);
  }
  xcb_flush(display.c());
  // Answer only once the manager has let go, so the next listing no longer shows them.
  (void)wait_until([&] {
    std::erase_if(leaving, [&](std::uint32_t window) { return window_gone_or_unmanaged(display, window); });
    return leaving.empty();
  });
}

bool X11Backend::start_hiding(Display& display, std::uint32_t window, const Snapshot& snapshot) {
  if (!snapshot.exists) return false;
  const bool already_withdrawn = withdrawn(snapshot.wm_state);
  const auto known = hidden_.find(window);
  std::vector<std::uint32_t> states =
      already_withdrawn && known != hidden_.end() ? known->second.states : snapshot.states;
  // Minimised is the manager's to give; a shown window comes back un-minimised.
  std::erase(states, display.atoms()._NET_WM_STATE_HIDDEN);
  hidden_.insert_or_assign(window, HiddenWindow{.states = std::move(states)});
  // The mark names this process, so that a new window given the same id is not taken for
  // this one. Not waited for: the server applies it before the unmap that follows.
  const auto mark = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(display.c(), XCB_PROP_MODE_REPLACE, window, display.hidden_mark, XCB_ATOM_CARDINAL, 32, 1, &mark);
  if (already_withdrawn) return false;

  // ICCCM withdrawal: unmap, plus a synthetic UnmapNotify for a manager that missed the real one.
  xcb_unmap_window(display.c(), window);
  xcb_unmap_notify_event_t notify{};
  notify.response_type = XCB_UNMAP_NOTIFY;
  notify.event = display.root;
  notify.window = window;
  std::array<char, 32> event{};  // SendEvent always carries 32 bytes
  std::memcpy(event.data(), &notify, sizeof notify);
  xcb_send_event(display.c(), 0, display.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event.data());
  return true;
}

void X11Backend::restore(Display& display, std::uint32_t window) {
  const Snapshot snapshot = read_snapshot(display, window);
  if (!snapshot.exists) return;
  const auto& atoms = display.atoms();
  const auto known = hidden_.find(window);
  const std::vector<std::uint32_t> states = known != hidden_.end() ? known->second.states : snapshot.states;
  const bool above = std::ranges::find(states, atoms._NET_WM_STATE_ABOVE) != states.end();

  if (withdrawn(snapshot.wm_state) || !is_managed(display, window)) {
    // EWMH: the state of a withdrawn window is set by writing the property, and the
    // manager takes it up when the window is mapped. Not the above state: a manager may
    // take an above state found at map time as the window's own layer, which no later
    // request can take away (icewm does), so it is asked for once the window is managed.
    if (known != hidden_.end()) {
      std::vector<std::uint32_t> written = states;
      std::erase(written, atoms._NET_WM_STATE_ABOVE);
      (void)request_error(display, xcb_change_property_checked(
                                       display.c(), XCB_PROP_MODE_REPLACE, window, atoms._NET_WM_STATE, XCB_ATOM_ATOM,
                                       32, static_cast<std::uint32_t>(written.size()), written.data()));
    }
    if (watch_) remapping_.insert(window);
    xcb_map_window(display.c(), window);
    xcb_flush(display.c());
    const bool mapped = wait_until([&] {
      const Snapshot now = read_snapshot(display, window);
      return !now.exists || (!withdrawn(now.wm_state) && is_managed(display, window));
    });
    if (!mapped) remapping_.erase(window);
  }
  // Activation also takes a window out of the iconic (minimised) state.
  xcb_ewmh_request_change_active_window(display.requests(), display.screen_number, window,
                                        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_NONE);
  xcb_flush(display.c());
  (void)wait_until([&] {
    const Snapshot now = read_snapshot(display, window);
    return !now.exists || now.wm_state == XCB_ICCCM_WM_STATE_NORMAL;
  });
  if (above && !has_above(display, window)) (void)request_above(display, window, true);
  // A manager that ignored part of the written state is asked for it the ordinary way.
  const std::vector<std::uint32_t> now = read_snapshot(display, window).states;
  for (const std::uint32_t state : states) {
    if (state == atoms._NET_WM_STATE_ABOVE || std::ranges::find(now, state) != now.end()) continue;
    xcb_ewmh_request_change_wm_state(display.requests(), display.screen_number, window, XCB_EWMH_WM_STATE_ADD, state,
                                     XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
  }
  xcb_flush(display.c());
  (void)delete_property(display, window, display.hidden_mark);
  hidden_.erase(window);
}

std::optional<std::uint64_t> X11Backend::process_start_time(std::uint32_t process_id) {
  return linux_process_start_time(process_id);
}

std::optional<std::uint32_t> X11Backend::hidden_mark(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid) return std::nullopt;
  return read_snapshot(*display, *xid).hidden_mark;
}

std::optional<WindowHandle> X11Backend::active_window() {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  if (display == nullptr) return std::nullopt;
  const auto reply = take(*display, request(*display, display->root, display->atoms()._NET_ACTIVE_WINDOW, 1));
  // A manager that does not keep the property leaves it absent: it does not say.
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  const std::vector<std::uint32_t> active = property_longs(reply.get());
  return active.empty() ? WindowHandle{0} : WindowHandle{active.front()};
}

bool X11Backend::click_through_possible() {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  return display != nullptr && display->input_shapes;
}

std::optional<std::string> X11Backend::read_input(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid || !display->input_shapes) return std::nullopt;
  if (!still_there(window, read_snapshot(*display, *xid))) return std::nullopt;
  return read_input_shape(display->c(), *xid);
}

bool X11Backend::set_click_through(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid || !display->input_shapes) return false;
  if (!keeper_) keeper_ = InputKeeper::open(display_name_ ? display_name_->c_str() : nullptr);
  if (!keeper_) return false;
  return keeper_->keep(*xid);
}

bool X11Backend::put_back_input(WindowHandle window, const std::string& before) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  const auto xid = to_xid(window);
  if (display == nullptr || !xid || !display->input_shapes) return false;
  if (keeper_) keeper_->release(*xid);
  // The frame is the manager's: without our shape its input is its bounding shape again.
  const xcb_window_t frame = frame_of(display->c(), *xid);
  if (frame != XCB_NONE && frame != *xid) (void)put_input_shape(display->c(), frame, "default");
  return put_input_shape(display->c(), *xid, before);
}

bool X11Backend::watch_new_windows(WindowAppeared appeared) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  if (display == nullptr || watch_) return false;
  auto watch = std::make_unique<Watch>();
  watch->appeared = std::move(appeared);
  watch->wake = xcb_generate_id(display->c());
  xcb_create_window(display->c(), 0, watch->wake, display->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // Event masks are per client: this selects the root's property changes for this connection only.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  if (request_error(*display,
                    xcb_change_window_attributes_checked(display->c(), display->root, XCB_CW_EVENT_MASK, &mask)) != 0) {
    xcb_destroy_window(display->c(), watch->wake);
    xcb_flush(display->c());
    return false;
  }
  for (const xcb_window_t window : managed_windows(*display, ClientOrder::mapping)) watch->listed.insert(window);
  watch_ = std::move(watch);
  watch_->thread = std::thread([this, &watch = *watch_] { watch_loop(watch); });
  return true;
}

void X11Backend::stop_watching() {
  Watch* watch = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!watch_) return;
    watch = watch_.get();
    if (display_ && xcb_connection_has_error(display_->c()) == 0) {
      xcb_client_message_event_t wake{};
      wake.response_type = XCB_CLIENT_MESSAGE;
      wake.format = 32;
      wake.window = watch->wake;
      wake.type = XCB_ATOM_NONE;
      std::array<char, 32> event{};
      std::memcpy(event.data(), &wake, sizeof wake);
      // An empty event mask sends the event to the window's creator: this connection.
      xcb_send_event(display_->c(), 0, watch->wake, XCB_EVENT_MASK_NO_EVENT, event.data());
      xcb_flush(display_->c());
    }
  }
  // Without the lock: the thread may be waiting for it.
  watch->thread.join();
  const std::lock_guard lock(mutex_);
  if (display_ && xcb_connection_has_error(display_->c()) == 0) {
    const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(display_->c(), display_->root, XCB_CW_EVENT_MASK, &no_events);
    xcb_destroy_window(display_->c(), watch->wake);
    xcb_flush(display_->c());
  }
  watch_.reset();
}

void X11Backend::watch_loop(Watch& watch) {
  xcb_connection_t* c = display_->c();
  const xcb_atom_t client_list = display_->atoms()._NET_CLIENT_LIST;
  const xcb_window_t root = display_->root;
  while (true) {
    // Null when the connection is lost: nothing more will come.
    const Reply<xcb_generic_event_t> event(xcb_wait_for_event(c));
    if (!event) return;
    const auto type = event->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
      if (reinterpret_cast<const xcb_client_message_event_t*>(event.get())->window == watch.wake) return;
      continue;
    }
    if (type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY || type == XCB_REPARENT_NOTIFY ||
        type == XCB_PROPERTY_NOTIFY) {
      std::optional<FollowNews> news;
      FollowChanged changed;
      {
        const std::lock_guard lock(mutex_);
        Display* display = usable_display();
        if (display == nullptr) return;
        news = follow_news(*display, *event);
        if (news) changed = follow_changed_;
      }
      // Outside the lock, as below.
      if (news && changed) changed(*news);
    }
    if (type != XCB_PROPERTY_NOTIFY) continue;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (change->window != root || change->atom != client_list) continue;
    std::vector<WindowHandle> fresh;
    {
      const std::lock_guard lock(mutex_);
      Display* display = usable_display();
      if (display == nullptr) return;
      fresh = entrants(*display, watch);
    }
    // Outside the lock: the handler only queues work, which will call this backend.
    for (const WindowHandle window : fresh) watch.appeared(window);
  }
}

std::vector<WindowHandle> X11Backend::entrants(Display& display, Watch& watch) {
  const std::vector<xcb_window_t> now = managed_windows(display, ClientOrder::mapping);
  std::vector<xcb_window_t> added;
  for (const xcb_window_t window : now) {
    if (watch.listed.contains(window)) continue;
    // A window this backend shows again is not new.
    if (remapping_.erase(window) != 0) continue;
    added.push_back(window);
  }
  watch.listed = std::unordered_set<xcb_window_t>(now.begin(), now.end());
  std::vector<WindowHandle> fresh;
  if (added.empty()) return fresh;
  const std::vector<Snapshot> snapshots = read_snapshots(display, added);
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (snapshots[i].exists && snapshots[i].application) fresh.push_back(added[i]);
  }
  return fresh;
}

bool X11Backend::opacity_mode_possible(OpacityMode /*mode*/) {
  const std::lock_guard lock(mutex_);
  return usable_display() != nullptr;
}

bool X11Backend::watch_follow(FollowChanged changed) {
  const std::lock_guard lock(mutex_);
  follow_changed_ = std::move(changed);
  return true;
}

void X11Backend::select_pointer(Display& display, xcb_window_t window, xcb_window_t frame, bool on) {
  const std::uint32_t crossing = on ? XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW : 0;
  // The window's own structure events tell of a new frame. Masks are per connection: the
  // window's own client and the manager keep theirs. Errors of a window gone meanwhile
  // are dropped with the other events.
  const std::uint32_t own = (on ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0) | (frame == window ? crossing : 0);
  xcb_change_window_attributes(display.c(), window, XCB_CW_EVENT_MASK, &own);
  if (frame != XCB_NONE && frame != window)
    xcb_change_window_attributes(display.c(), frame, XCB_CW_EVENT_MASK, &crossing);
  xcb_flush(display.c());
}

void X11Backend::follow(std::span<const WindowHandle> pointer_windows, bool active) {
  const std::lock_guard lock(mutex_);
  Display* display = usable_display();
  std::unordered_map<xcb_window_t, xcb_window_t> next;
  for (const WindowHandle window : pointer_windows) {
    const auto xid = to_xid(window);
    if (!xid) continue;
    const auto kept = pointer_followed_.find(*xid);
    next.emplace(*xid, kept != pointer_followed_.end() ? kept->second : XCB_NONE);
  }
  if (display != nullptr) {
    for (const auto& [window, frame] : pointer_followed_) {
      if (!next.contains(window)) select_pointer(*display, window, frame, false);
    }
    for (auto& [window, frame] : next) {
      if (frame != XCB_NONE) continue;
      frame = frame_of(display->c(), window);
      if (frame != XCB_NONE) select_pointer(*display, window, frame, true);
    }
  }
  pointer_followed_ = std::move(next);
  // The root's property changes are selected while watching anyway.
  active_followed_ = active;
}

std::optional<FollowNews> X11Backend::follow_news(Display& display, const xcb_generic_event_t& event) {
  const auto type = event.response_type & 0x7F;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (!active_followed_ || change.window != display.root || change.atom != display.atoms()._NET_ACTIVE_WINDOW)
      return std::nullopt;
    const auto reply = take(display, request(display, display.root, display.atoms()._NET_ACTIVE_WINDOW, 1));
    const std::vector<std::uint32_t> active = reply ? property_longs(reply.get()) : std::vector<std::uint32_t>{};
    return FollowNews{.kind = FollowNews::Kind::activated, .window = active.empty() ? 0 : active.front()};
  }
  if (type == XCB_REPARENT_NOTIFY) {
    const auto& moved = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
    const auto found = pointer_followed_.find(moved.window);
    if (moved.event != moved.window || found == pointer_followed_.end()) return std::nullopt;
    select_pointer(display, found->first, found->second, false);
    found->second = frame_of(display.c(), found->first);
    if (found->second != XCB_NONE) select_pointer(display, found->first, found->second, true);
    return std::nullopt;
  }
  // Enter and leave have one layout.
  const auto& crossing = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
  const auto found = std::ranges::find_if(pointer_followed_, [&](const auto& entry) {
    return entry.second == crossing.event || (entry.first == crossing.event && entry.second == entry.first);
  });
  if (found == pointer_followed_.end()) return std::nullopt;
  if (type == XCB_ENTER_NOTIFY) return FollowNews{.kind = FollowNews::Kind::pointer_entered, .window = found->first};
  // Into the window inside the frame, or into one of its own children: still over it.
  if (crossing.detail == XCB_NOTIFY_DETAIL_INFERIOR) return std::nullopt;
  return FollowNews{.kind = FollowNews::Kind::pointer_left, .window = found->first};
}

void X11Backend::count_round_trips() {
  const std::lock_guard lock(mutex_);
  if (display_) display_->counting = true;
}

std::uint64_t X11Backend::round_trips() {
  const std::lock_guard lock(mutex_);
  return display_ ? display_->round_trips : 0;
}

std::unique_ptr<WindowBackend> make_backend() { return std::make_unique<X11Backend>(nullptr); }

std::unique_ptr<WindowBackend> make_backend_for_display(const char* display_name) {
  return std::make_unique<X11Backend>(display_name);
}

}  // namespace tarnly::engine::x11

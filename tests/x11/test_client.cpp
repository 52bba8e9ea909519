// A small X client whose windows the tests control. Each --window starts a window;
// the options after it describe that window. Prints each window id (hex) on a line,
// then "ready". Reads commands from stdin: "destroy <hex id>", "quit"; ends at EOF.
//
//   --title TEXT          _NET_WM_NAME (UTF-8)
//   --latin1-title TEXT   WM_NAME as ISO 8859-1 STRING (TEXT given in UTF-8)
//   --minimized           starts iconic
//   --above               starts with _NET_WM_STATE_ABOVE
//   --opacity HEX         starts with this _NET_WM_WINDOW_OPACITY
//   --color RRGGBB        background colour (24-bit TrueColor visual assumed)
//   --geometry X,Y,W,H    user-specified position and size
//   --unmapped            is created but never mapped
//   --count N             repeats the window N times (titles get " N" appended)
//   --type NAME           _NET_WM_WINDOW_TYPE_NAME (DOCK, NORMAL, …)
//   --maximized           starts with _NET_WM_STATE_MAXIMIZED_VERT and _HORZ
//   --record-clicks       prints "press <hex id>" for each button press it receives
// "open TITLE" on stdin maps one more window like the first, titled TITLE, and prints
// its id: a late window of the same process.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

namespace {

// An empty optional means that the property is not set at all, which is different from setting an
// empty or zero value. The other members hold what a bare --window gives.
struct WindowSpec {
  std::optional<std::string> title;
  std::optional<std::string> latin1_title;
  bool minimized = false;
  bool above = false;
  bool maximized = false;
  bool record_clicks = false;
  std::optional<std::string> type;
  bool mapped = true;
  std::optional<std::uint32_t> opacity;
  std::uint32_t color = 0xC0C0C0;
  int x = 10, y = 10, width = 160, height = 120;
  int count = 1;
};

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct FreeReply {
  void operator()(void* memory) const { std::free(memory); }
};

// Status 2 marks bad arguments or a display that cannot be reached at the start; a connection lost
// later ends with 1.
[[noreturn]] void usage(const std::string& message) {
  std::cerr << "test_client: " << message << "\n";
  std::exit(2);
}

// Each option changes the description begun by the last --window, and a repeated option overwrites
// the earlier one.
std::vector<WindowSpec> parse(int argc, char** argv) {
  std::vector<WindowSpec> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Moves `i` onto the value, so the loop's own step goes past it. The value is taken as it is,
    // even if it starts with dashes.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(option) + " needs a value");
      return argv[++i];
    };
    if (option == "--window") {
      specs.emplace_back();
      continue;
    }
    if (specs.empty()) usage("options come after --window");
    WindowSpec& spec = specs.back();
    if (option == "--title") {
      spec.title = value();
    } else if (option == "--latin1-title") {
      spec.latin1_title = value();
    } else if (option == "--minimized") {
      spec.minimized = true;
    } else if (option == "--above") {
      spec.above = true;
    } else if (option == "--maximized") {
      spec.maximized = true;
    } else if (option == "--type") {
      spec.type = value();
    } else if (option == "--unmapped") {
      spec.mapped = false;
    } else if (option == "--opacity") {
      // Read as hexadecimal with or without 0x: "99999999" becomes 0x99999999.
      spec.opacity = static_cast<std::uint32_t>(std::stoul(value(), nullptr, 16));
    } else if (option == "--color") {
      spec.color = static_cast<std::uint32_t>(std::stoul(value(), nullptr, 16));
    } else if (option == "--geometry") {
      char comma = 0;
      // "40,100,300,300" gives x 40, y 100, width 300 and height 300; the separators all go into
      // the same throwaway character. With fewer than four numbers the stream fails and the
      // program stops.
      std::istringstream in(value());
      in >> spec.x >> comma >> spec.y >> comma >> spec.width >> comma >> spec.height;
      if (!in) usage("bad --geometry");
    } else if (option == "--record-clicks") {
      spec.record_clicks = true;
    } else if (option == "--count") {
      // With 0 the description makes no window at the start, yet as the first one it can still
      // serve "open".
      spec.count = std::stoi(value());
    } else {
      usage("unknown option " + std::string(option));
    }
  }
  return specs;
}

std::string to_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// Creates the atom if no client has used the name yet, and waits for the reply, so each call costs
// a round trip. The length is sent along, so the name needs no terminating zero.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// `count` is in units of `format` bits, not in bytes: characters for 8, 32-bit values for 32. An
// existing value is replaced, so a list has to be written in one call.
void set_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                  std::uint32_t count, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<WindowSpec> specs = parse(argc, argv);
  int screen_number = 0;
  // A null name means the DISPLAY variable, so the environment given to this process picks the
  // desktop; the screen number comes from the same string.
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, &screen_number));
  xcb_connection_t* c = connection.get();
  // xcb_connect() returns a connection object even when it fails, so the error has to be asked
  // for.
  if (xcb_connection_has_error(c) != 0) usage("cannot connect to the X display");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;

  const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8_string = atom(c, "UTF8_STRING");
  const xcb_atom_t net_wm_state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
  const xcb_atom_t opacity = atom(c, "_NET_WM_WINDOW_OPACITY");

  const xcb_atom_t window_type = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t maximized_vert = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
  const xcb_atom_t maximized_horz = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");

  std::vector<xcb_window_t> windows;
  // Writes every property before mapping, because the window manager reads them when it takes the
  // window on. The requests may still be buffered on return: callers flush and make a round trip
  // before they print the id. `suffix` goes on the titles only.
  const auto make_window = [&](const WindowSpec& spec, const std::string& suffix) {
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of the mask's bits: the background pixel comes before the
    // event mask. Button presses are selected only for recording; X allows just one client per
    // window to select them.
    const std::uint32_t values[] = {spec.color,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        (spec.record_clicks ? std::uint32_t{XCB_EVENT_MASK_BUTTON_PRESS} : 0U)};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(spec.x),
                      static_cast<std::int16_t>(spec.y), static_cast<std::uint16_t>(spec.width),
                      static_cast<std::uint16_t>(spec.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (spec.title) {
      const std::string title = *spec.title + suffix;
      set_property(c, window, net_wm_name, utf8_string, 8, static_cast<std::uint32_t>(title.size()), title.data());
    }
    if (spec.latin1_title) {
      const std::string title = to_latin1(*spec.latin1_title) + suffix;
      set_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                   title.data());
    }
    // The 1 marks position and size as chosen by the user, which window managers respect instead
    // of placing the window themselves. Tests that point at fixed coordinates rely on it.
    xcb_size_hints_t size_hints{};
    xcb_icccm_size_hints_set_position(&size_hints, 1, spec.x, spec.y);
    xcb_icccm_size_hints_set_size(&size_hints, 1, spec.width, spec.height);
    xcb_icccm_set_wm_normal_hints(c, window, &size_hints);
    xcb_icccm_wm_hints_t hints{};
    // Only the initial state is set here: the window is still mapped below, and the manager then
    // brings it up iconified.
    if (spec.minimized) {
      xcb_icccm_wm_hints_set_iconic(&hints);
    } else {
      xcb_icccm_wm_hints_set_normal(&hints);
    }
    xcb_icccm_set_wm_hints(c, window, &hints);
    // Collected first and written at once, since a second write would drop the first: --above with
    // --maximized gives three atoms. A client may set this property itself only before mapping;
    // later changes are requests to the manager.
    std::vector<xcb_atom_t> states;
    if (spec.above) states.push_back(above);
    if (spec.maximized) {
      states.push_back(maximized_vert);
      states.push_back(maximized_horz);
    }
    if (!states.empty())
      set_property(c, window, net_wm_state, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(states.size()),
                   states.data());
    if (spec.type) {
      // "DOCK" becomes _NET_WM_WINDOW_TYPE_DOCK. The name is not checked, and an unknown one
      // simply creates a new atom.
      const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_" + *spec.type);
      set_property(c, window, window_type, XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (spec.opacity) set_property(c, window, opacity, XCB_ATOM_CARDINAL, 32, 1, &*spec.opacity);
    // An unmapped window still exists and its id is printed, but no manager takes it on.
    if (spec.mapped) xcb_map_window(c, window);
    return window;
  };
  for (const WindowSpec& spec : specs) {
    // Numbers start at 0: the title "Bench" with --count 3 gives "Bench 0", "Bench 1" and "Bench
    // 2". A single window keeps its title unchanged.
    for (int n = 0; n < spec.count; ++n)
      windows.push_back(make_window(spec, spec.count > 1 ? " " + std::to_string(n) : ""));
  }
  xcb_flush(c);
  // One round trip so that every window exists on the server before we announce it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // In the order of the arguments, so a reader can match ids to descriptions; "ready" ends the
  // list, whatever its length. The flush is needed because stdout is fully buffered on a pipe.
  for (const xcb_window_t window : windows) std::printf("%X\n", window);
  std::printf("ready\n");
  std::fflush(stdout);

  // Keeps the start of a command whose end has not arrived yet.
  std::string pending;
  while (true) {
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // One wake-up can bring several events, so the queue is emptied. Events other than button
    // presses are just freed.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client; masking it lets synthetic presses count
      // as well.
      if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) {
        std::printf("press %X\n", reinterpret_cast<const xcb_button_press_event_t*>(event)->event);
        std::fflush(stdout);
      }
      std::free(event);
    }
    // An empty result above can mean no more events or a broken connection; this tells them apart.
    if (xcb_connection_has_error(c) != 0) return 1;
    // A closed pipe may report only POLLHUP; read() then returns 0 and the program ends below.
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input counts as "quit". Leaving main closes the connection, and the server then
    // destroys the windows.
    if (got <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(got));
    // One read may hold several commands or part of one: "open A\nope" runs the first and keeps
    // "ope" for the next read. The handled line is erased only after the body has run.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::istringstream line(pending.substr(0, end));
      std::string command;
      line >> command;
      if (command == "quit") return 0;
      if (command == "open" && !specs.empty()) {
        // A copy, so later "open" commands still start from the original. Its count is ignored,
        // and mapping is forced, so a first window given with --unmapped can serve as a hidden
        // template.
        WindowSpec spec = specs.front();
        std::string title;
        // Skips the blank after the command and takes the rest of the line, spaces included: "open
        // Late red" gives "Late red".
        std::getline(line >> std::ws, title);
        spec.title = title;
        spec.latin1_title.reset();
        spec.mapped = true;
        const xcb_window_t window = make_window(spec, "");
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::printf("%X\n", window);
        std::fflush(stdout);
      }
      if (command == "destroy") {
        std::string id;
        line >> id;
        xcb_destroy_window(c, static_cast<xcb_window_t>(std::stoul(id, nullptr, 16)));
        // Waiting for a reply also sends the buffered request, and the server answers in order, so
        // the window is gone before "destroyed" is printed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::printf("destroyed\n");
        std::fflush(stdout);
      }
    }
  }
}

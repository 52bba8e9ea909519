/*
 * Lists, hides, pins and dims windows in a sway session over its IPC socket. The window queries
 * read sway's whole tree afresh and flatten it into views, while changes go out as commands that
 * address one container by id. What must outlive this process, such as where a hidden window came
 * from or how a pinned one stood before, is written into marks on the window itself; only the
 * opacities set are remembered in memory. One mutex guards the request connection and that memory,
 * and helpers without a lock of their own rely on the caller holding it. New windows are reported
 * from a separate thread with its own connection.
 */
#include "engine/backends/sway/sway_backend.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "engine/backends/linux_process.hpp"
#include "engine/text.hpp"

namespace tarnly::engine::sway {
namespace {

// The workspace under which sway's tree keeps scratchpad windows. Views found there count as
// hidden and get no workspace name.
constexpr std::string_view scratchpad_workspace = "__i3_scratch";
// Marks that begin with an underscore are never drawn in title bars.
constexpr std::string_view hidden_prefix = "_tarnly_hidden_";
// Marks stay in sway after this process ends and are found again by these prefixes, so changing
// one strands the marks already on windows.
constexpr std::string_view topmost_prefix = "_tarnly_top_";

// Nothing here reopens the request connection after construction, hence the advice to restart.
constexpr std::string_view lost_reason =
    "The connection to sway's IPC socket was lost. Restart the tool to control windows again.";

// Turns each byte into two digits, so a workspace name with spaces, quotes or underscores fits
// into a mark without upsetting its separators: "web" becomes "776562".
std::string hex(std::string_view text) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4U];
    out += digits[byte & 0xFU];
  }
  return out;
}

// Undoes hex(). An empty text gives an empty string, not nullopt, which is how a mark without a
// workspace is read back.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // from_chars stops at the first character that is no digit, so a pair like "3g" parses as 3
    // but ends one short; the end check rejects it.
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

// Accepts the text only when all of it is one number that fits T: empty, trailing characters or
// overflow give nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Members read by type: a reply of another shape gives nothing rather than an exception.
std::int64_t integer_of(const nlohmann::json& node, const char* key) {
  // 0 stands for a missing or mistyped member, which is why callers take only ids and pids above
  // 0.
  const auto found = node.find(key);
  return found != node.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

bool flag_of(const nlohmann::json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_boolean() && found->get<bool>();
}

// The trailing space lets a command follow directly. Sway applies the criteria to commands joined
// by commas, but a semicolon would end their reach, so chained commands in this file use commas.
std::string selector(std::int64_t id) { return "[con_id=" + std::to_string(id) + "] "; }

std::string text_of(const nlohmann::json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Walks the tree depth first, handing down the name of the nearest workspace above, since a view's
// own node does not say where it is.
void collect(const nlohmann::json& node, const std::string& workspace, std::vector<View>& views) {
  if (!node.is_object()) return;
  std::string here = workspace;
  if (text_of(node, "type") == "workspace") here = text_of(node, "name");
  // Only views carry a shell (xdg_shell, xwayland).
  if (node.contains("shell")) {
    View view;
    view.id = integer_of(node, "id");
    view.title = text_of(node, "name");
    const std::int64_t pid = integer_of(node, "pid");
    // A pid that does not fit 32 bits is dropped rather than cut down to some other process's
    // number.
    if (pid > 0 && pid <= std::numeric_limits<std::uint32_t>::max()) view.process_id = static_cast<std::uint32_t>(pid);
    view.app_id = text_of(node, "app_id");
    // X11 windows have a null app_id, which reads as empty here; their window class takes its
    // place.
    if (view.app_id.empty()) {
      if (const auto properties = node.find("window_properties"); properties != node.end() && properties->is_object())
        view.app_id = text_of(*properties, "class");
    }
    view.floating = text_of(node, "type") == "floating_con";
    view.sticky = flag_of(node, "sticky");
    view.focused = flag_of(node, "focused");
    view.in_scratchpad = here == scratchpad_workspace;
    if (!view.in_scratchpad) view.workspace = here;
    if (const auto marks = node.find("marks"); marks != node.end() && marks->is_array()) {
      for (const auto& mark : *marks) {
        if (mark.is_string()) view.marks.push_back(mark.get<std::string>());
      }
    }
    views.push_back(std::move(view));
  }
  // Sway lists a workspace's floating containers apart from its tiled ones, so both arrays must be
  // walked to find all views.
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto found = node.find(children);
    if (found == node.end() || !found->is_array()) continue;
    for (const auto& child : *found) collect(child, here, views);
  }
}

std::optional<std::string> mark_with_prefix(const View& view, std::string_view prefix) {
  // The underscore after the id keeps window 12 from matching a mark of window 123.
  const std::string own = std::string(prefix) + std::to_string(view.id) + "_";
  for (const std::string& mark : view.marks) {
    if (mark.starts_with(own)) return mark;
  }
  return std::nullopt;
}

// The state before the tool first put a window on top, as "<floating><sticky>".
std::string topmost_mark_name(const View& view) {
  // A tiled window 12 that is not sticky gives "_tarnly_top_12_00". set_topmost reads the two
  // digits back from the end, so they must stay last.
  return std::string(topmost_prefix) + std::to_string(view.id) + "_" + (view.floating ? "1" : "0") +
         (view.sticky ? "1" : "0");
}

}  // namespace

std::vector<View> views_of_tree(const nlohmann::json& tree) {
  std::vector<View> views;
  collect(tree, {}, views);
  return views;
}

// Window 12, tiled on workspace "1" and hidden by process 345, gets "_tarnly_hidden_12_345_t_31".
// The id is part of the name because sway lets a mark sit on one window only; a shared name would
// jump from window to window.
std::string hidden_mark_name(std::int64_t id, const HiddenPlace& place) {
  return std::string(hidden_prefix) + std::to_string(id) + "_" + std::to_string(place.hidden_by) + "_" +
         (place.floating ? "f" : "t") + "_" + hex(place.workspace);
}

// Reads back what hidden_mark_name wrote; the two must change together. Marks of another window or
// of another form give nullopt.
std::optional<HiddenPlace> parse_hidden_mark(std::int64_t id, std::string_view mark) {
  const std::string own = std::string(hidden_prefix) + std::to_string(id) + "_";
  if (!mark.starts_with(own)) return std::nullopt;
  mark.remove_prefix(own.size());
  const auto pid_end = mark.find('_');
  // For "345_t_31" pid_end is 3, the layout letter is at 4, the second underscore at 5 and the
  // workspace starts at 6. The size check comes before the index, and still allows an empty
  // workspace, as in "345_t_".
  if (pid_end == std::string_view::npos || pid_end + 3 > mark.size() || mark[pid_end + 2] != '_') return std::nullopt;
  const auto pid = number<std::uint32_t>(mark.substr(0, pid_end));
  const char layout = mark[pid_end + 1];
  auto workspace = unhex(mark.substr(pid_end + 3));
  if (!pid || (layout != 'f' && layout != 't') || !workspace) return std::nullopt;
  return HiddenPlace{.hidden_by = *pid, .floating = layout == 'f', .workspace = std::move(*workspace)};
}

// The event thread and the descriptor that wakes it to stop.
struct SwayBackend::Watch {
  IpcConnection connection;
  int wake = -1;
  std::thread thread;

  explicit Watch(IpcConnection events) : connection(std::move(events)), wake(::eventfd(0, EFD_CLOEXEC)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // The thread must have been joined by now: it polls this descriptor, and destroying a joinable
  // std::thread ends the program. stop_watching sees to that.
  ~Watch() {
    if (wake >= 0) ::close(wake);
  }
};

// A failed connection does not throw. The reason is kept for unavailable_reason, and the other
// methods then report failure or nothing. The socket path is kept too, for the event connection.
SwayBackend::SwayBackend(std::string socket) : socket_(std::move(socket)) {
  auto opened = IpcConnection::open(socket_);
  if (opened) {
    connection_.emplace(std::move(*opened));
  } else {
    connect_failure_ = opened.text();
  }
}

// The event thread has to end before the members go.
SwayBackend::~SwayBackend() { stop_watching(); }

std::string SwayBackend::unavailable_reason() {
  const std::lock_guard lock(mutex_);
  if (!connection_) return connect_failure_;
  ++requests_;
  // An open descriptor does not prove that sway still answers, so a small real request is made.
  if (!connection_->request(MessageType::get_workspaces, {})) return std::string(lost_reason);
  return {};
}

// Called with mutex_ held. nullopt means the tree could not be read, which differs from an empty
// list of views.
std::optional<std::vector<View>> SwayBackend::read_views() {
  if (!connection_) return std::nullopt;
  ++requests_;
  const auto tree = connection_->request(MessageType::get_tree, {});
  if (!tree) return std::nullopt;
  return views_of_tree(*tree);
}

// Costs a full tree read, so code handling several windows calls read_views once instead. nullopt
// covers both a window that is gone and a failed read.
std::optional<View> SwayBackend::find_view(WindowHandle window) {
  auto views = read_views();
  if (!views) return std::nullopt;
  for (View& view : *views) {
    if (static_cast<WindowHandle>(view.id) == window) return std::move(view);
  }
  return std::nullopt;
}

bool SwayBackend::run(const std::string& command) {
  if (!connection_) return false;
  // Counted before sending, so failed requests count as well; those on the event connection do
  // not.
  ++requests_;
  return connection_->run(command);
}

std::uint64_t SwayBackend::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<WindowFacts> SwayBackend::top_level_windows() {
  const std::lock_guard lock(mutex_);
  const auto views = read_views();
  if (!views) return {};
  std::vector<WindowFacts> facts;
  // Floating windows are drawn over tiled ones: they come first, as the topmost.
  for (const bool floating : {true, false}) {
    for (const View& view : *views) {
      // The outer loop goes over the views twice, floating first, and keeps tree order within each
      // pass. Ids of 0 or less are left out because handle 0 means no window.
      if (view.floating != floating || view.id <= 0) continue;
      const auto handle = static_cast<WindowHandle>(view.id);
      if (view.in_scratchpad) {
        facts.push_back({.handle = handle, .visible = false});
        continue;
      }
      facts.push_back({.handle = handle,
                       .visible = true,
                       .title = text::utf8_to_utf16(view.title),
                       .process_id = view.process_id,
                       .topmost = view.floating && view.sticky});
    }
  }
  return facts;
}

// nullopt says the tree could not be read; handle 0 says it was read and no view has the focus.
std::optional<WindowHandle> SwayBackend::active_window() {
  const std::lock_guard lock(mutex_);
  const auto views = read_views();
  if (!views) return std::nullopt;
  for (const View& view : *views) {
    if (view.focused && view.id > 0) return static_cast<WindowHandle>(view.id);
  }
  // The focus is on a workspace or on nothing.
  return WindowHandle{0};
}

bool SwayBackend::is_window(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  return find_view(window).has_value();
}

bool SwayBackend::is_window_visible(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  // Visible means outside the scratchpad: a window on a workspace not currently shown counts too.
  return view && !view->in_scratchpad;
}

// Answers in the order asked, from one tree read. Handles that are gone or in the scratchpad are
// left out.
std::vector<VisibleWindow> SwayBackend::visible_windows(std::span<const WindowHandle> windows) {
  const std::lock_guard lock(mutex_);
  const auto views = read_views();
  std::vector<VisibleWindow> visible;
  if (!views) return visible;
  for (const WindowHandle window : windows) {
    for (const View& view : *views) {
      if (static_cast<WindowHandle>(view.id) == window && !view.in_scratchpad)
        visible.push_back({window, view.process_id});
    }
  }
  return visible;
}

std::optional<WindowDescription> SwayBackend::describe(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  if (!view) return std::nullopt;
  return WindowDescription{.title = text::utf8_to_utf16(view->title),
                           .process_id = view->process_id,
                           .topmost = view->floating && view->sticky};
}

std::uint32_t SwayBackend::window_process_id(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  return view ? view->process_id : 0;
}

std::uint32_t SwayBackend::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string SwayBackend::process_executable_path(std::uint32_t process_id) { return linux_executable_path(process_id); }

std::optional<std::uint64_t> SwayBackend::process_start_time(std::uint32_t process_id) {
  return linux_process_start_time(process_id);
}

OpacityReading SwayBackend::read_opacity(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  if (!view) return {};
  OpacityReading reading{.exists = true, .process_id = view->process_id};
  // Only what this process set: sway reports no opacity.
  if (const auto set = opacity_set_.find(window); set != opacity_set_.end())
    reading.opacity = WindowOpacity{.alpha = widen_alpha(set->second)};
  return reading;
}

OpacityChange SwayBackend::set_opacity(WindowHandle window, std::uint8_t alpha,
                                       const std::optional<WindowOpacity>& /*before*/) {
  const std::lock_guard lock(mutex_);
  std::array<char, 16> value{};
  // Sway takes a fraction from 0 to 1: alpha 128 is sent as "0.5020".
  std::snprintf(value.data(), value.size(), "%.4f", alpha / 255.0);
  if (!run(selector(static_cast<std::int64_t>(window)) + "opacity " + value.data())) return OpacityChange::refused;
  // Remembered only once sway has accepted it, so read_opacity does not report a refused value.
  opacity_set_[window] = alpha;
  return OpacityChange::done;
}

bool SwayBackend::put_back_opacity(WindowHandle window, const std::optional<WindowOpacity>& before) {
  const std::lock_guard lock(mutex_);
  // With nothing to go back to, the window becomes fully opaque, and its entry is erased below so
  // that read_opacity again reports no opacity.
  const std::uint8_t alpha = before ? narrow_alpha(before->alpha) : std::uint8_t{255};
  std::array<char, 16> value{};
  std::snprintf(value.data(), value.size(), "%.4f", alpha / 255.0);
  if (!run(selector(static_cast<std::int64_t>(window)) + "opacity " + value.data())) return false;
  if (before) {
    opacity_set_[window] = alpha;
  } else {
    opacity_set_.erase(window);
  }
  return true;
}

bool SwayBackend::is_topmost(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  return view && view->floating && view->sticky;
}

// On top means floating and sticky together. Pinning changes both, and unpinning puts back the
// pair saved in the mark.
bool SwayBackend::set_topmost(WindowHandle window, bool topmost) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  if (!view) return false;
  const std::string target = selector(view->id);
  const auto saved = mark_with_prefix(*view, topmost_prefix);
  if (topmost) {
    // No mark is left on a window that already stood so; a later unpin then finds none and only
    // turns sticky off, leaving it floating.
    if (view->floating && view->sticky) return true;
    // What it was before is kept on the window, for unpinning from any process.
    std::string command = target;
    // An existing mark is kept, as it holds the state before the first pin. `--add` spares the
    // window's other marks, which a plain `mark` would replace.
    if (!saved) command += "mark --add " + command_string(topmost_mark_name(*view)) + ", ";
    return run(command + "floating enable, sticky enable");
  }
  if (!saved) return run(target + "sticky disable");
  // For a mark ending in "10", the window was floating and not sticky: it gets "sticky disable,
  // floating enable" and loses the mark.
  const bool was_floating = saved->size() >= 2 && (*saved)[saved->size() - 2] == '1';
  const bool was_sticky = saved->back() == '1';
  return run(target + "sticky " + (was_sticky ? "enable" : "disable") + ", floating " +
             (was_floating ? "enable" : "disable") + ", unmark " + command_string(*saved));
}

bool SwayBackend::hide_locked(const View& view) {
  // A window already in the scratchpad gets no new mark: its workspace is no longer known, and a
  // mark from an earlier hide must keep the real one.
  if (view.in_scratchpad) return true;
  // The place is taken from the view as read before the move; afterwards the tree would show only
  // the scratchpad. The mark goes first in the command, so the window carries it when it leaves.
  const HiddenPlace place{.hidden_by = current_process_id(), .floating = view.floating, .workspace = view.workspace};
  return run(selector(view.id) + "mark --add " + command_string(hidden_mark_name(view.id, place)) +
             ", move scratchpad");
}

void SwayBackend::restore_locked(const View& view) {
  std::optional<HiddenPlace> place;
  std::string mark;
  for (const std::string& candidate : view.marks) {
    if ((place = parse_hidden_mark(view.id, candidate))) {
      mark = candidate;
      break;
    }
  }
  const std::string target = selector(view.id);
  if (!place) {
    // Hidden without our mark: shown where the user is, as the scratchpad would.
    if (view.in_scratchpad) (void)run(target + "scratchpad show");
    return;
  }
  // A marked window that has already left the scratchpad stays where it is and only loses the
  // mark.
  std::string command = target;
  if (view.in_scratchpad) {
    // Moved straight to its workspace, which leaves the user's focus where it is
    // (`scratchpad show` would take it); it arrives floating.
    command += place->workspace.empty() ? std::string("scratchpad show, ")
                                        : "move container to workspace " + command_string(place->workspace) + ", ";
    // Only a window that was tiled needs this, since the scratchpad made it float.
    if (!place->floating) command += "floating disable, ";
  }
  (void)run(command + "unmark " + command_string(mark));
}

void SwayBackend::show_window(WindowHandle window, ShowCommand command) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  if (!view) return;
  // Commands other than hide all restore the window; they are not told apart.
  if (command == ShowCommand::hide) {
    (void)hide_locked(*view);
  } else {
    restore_locked(*view);
  }
}

// One tree read serves the whole list. Handles not found are skipped, and a failed hide does not
// stop the rest.
void SwayBackend::hide_windows(std::span<const WindowHandle> windows) {
  const std::lock_guard lock(mutex_);
  const auto views = read_views();
  if (!views) return;
  for (const WindowHandle window : windows) {
    for (const View& view : *views) {
      if (static_cast<WindowHandle>(view.id) == window) (void)hide_locked(view);
    }
  }
}

// The id of the process that hid the window, taken from the mark, so it can be asked from another
// process than the one that hid it.
std::optional<std::uint32_t> SwayBackend::hidden_mark(WindowHandle window) {
  const std::lock_guard lock(mutex_);
  const auto view = find_view(window);
  if (!view) return std::nullopt;
  for (const std::string& mark : view->marks) {
    if (const auto place = parse_hidden_mark(view->id, mark)) return place->hidden_by;
  }
  return std::nullopt;
}

// Events get a connection of their own, as they would otherwise arrive among the replies to
// requests. False when a watch already runs or the subscription fails.
bool SwayBackend::watch_new_windows(WindowAppeared appeared) {
  const std::lock_guard lock(mutex_);
  if (watch_ || socket_.empty()) return false;
  auto opened = IpcConnection::open(socket_);
  if (!opened) return false;
  auto watch = std::make_unique<Watch>(std::move(*opened));
  if (watch->wake < 0 || !watch->connection.send(static_cast<std::uint32_t>(MessageType::subscribe), R"(["window"])"))
    return false;
  const auto subscribed = watch->connection.receive();
  if (!subscribed) return false;
  // With exceptions off, bad JSON yields a discarded value, which is_object() turns away.
  const auto answer = nlohmann::json::parse(subscribed->payload, nullptr, false);
  if (!answer.is_object() || !flag_of(answer, "success")) return false;
  // The thread refers to the Watch itself, not to the pointer, so moving the pointer into watch_
  // below leaves the reference valid.
  Watch& running = *watch;
  // The callback runs on this thread without mutex_, so it may query the backend. It must not call
  // stop_watching, which would make the thread join itself.
  watch->thread = std::thread([&running, appeared = std::move(appeared)] {
    std::array<pollfd, 2> fds{{{running.connection.fd(), POLLIN, 0}, {running.wake, POLLIN, 0}}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      // The stop signal is looked at first, so waiting events do not delay the end.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const auto message = running.connection.receive();
      if (!message) return;  // sway went away
      if (message->type != window_event) continue;
      const auto event = nlohmann::json::parse(message->payload, nullptr, false);
      if (!event.is_object() || text_of(event, "change") != "new") continue;
      const auto container = event.find("container");
      if (container == event.end() || !container->is_object()) continue;
      const auto id = integer_of(*container, "id");
      if (id > 0) appeared(static_cast<WindowHandle>(id));
    }
  });
  // Set last: after a failure above, watch_ is still empty and a later call can try again.
  watch_ = std::move(watch);
  return true;
}

void SwayBackend::stop_watching() {
  std::unique_ptr<Watch> watch;
  {
    const std::lock_guard lock(mutex_);
    // Taken out under the lock but joined outside it: a callback may be waiting for mutex_, and
    // joining while holding it would deadlock. A second call finds nothing and returns.
    watch = std::move(watch_);
  }
  if (!watch) return;
  // An eventfd takes an 8-byte integer; a nonzero one makes it readable and wakes the poll.
  const std::uint64_t one = 1;
  (void)!::write(watch->wake, &one, sizeof(one));
  if (watch->thread.joinable()) watch->thread.join();
}

// Gives a backend even when the socket cannot be opened; unavailable_reason tells whether it can
// be used.
std::unique_ptr<WindowBackend> make_backend(std::string socket) {
  return std::make_unique<SwayBackend>(std::move(socket));
}

}  // namespace tarnly::engine::sway

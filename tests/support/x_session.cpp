/*
 * Runs child processes and builds a private X session out of them: Xvfb first, then an xcb
 * connection to it, then a window manager and a compositor if asked for. Each stage is waited for
 * until it shows on the X server that it works, because the next one relies on it; a stage that
 * does not get there throws. The query methods share that one connection and turn a missing reply
 * into an empty, false or -1 result. Teardown runs in the opposite order.
 */
#include "x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tarnly::testing {
namespace {

// xcb hands out replies as malloc memory, so they must go back through free, not delete.
struct FreeReply {
  void operator()(void* memory) const { std::free(memory); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The result points into `texts`, which must stay alive and unchanged while the pointers are in
// use. The closing null marks the end of the list for execve and posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The manager's command line: no session manager, and no compositing of its own, so
// that picom is the compositor wherever a test asks for one.
std::vector<std::string> window_manager_command(WindowManager manager) {
  switch (manager) {
    case WindowManager::openbox:
      return {"/usr/bin/openbox", "--sm-disable"};
    case WindowManager::icewm:
      return {"/usr/bin/icewm"};
    case WindowManager::xfwm4:
      return {"/usr/bin/xfwm4", "--compositor=off"};
    case WindowManager::metacity:
      return {"/usr/bin/metacity", "--sm-disable", "--no-composite"};
  }
  return {};
}

}  // namespace

std::string_view name_of(WindowManager manager) {
  switch (manager) {
    case WindowManager::openbox:
      return "openbox";
    case WindowManager::icewm:
      return "icewm";
    case WindowManager::xfwm4:
      return "xfwm4";
    case WindowManager::metacity:
      return "metacity";
  }
  return "?";
}

// Returns as soon as the fork succeeds, without waiting for the program to start. A program that
// cannot be executed shows up later as a child that exited with 127, which alive() reports as
// false.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool with_pipes,
                 int extra_fd) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  // Prepared before fork: the child may only call async-signal-safe functions.
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps these ends out of children started later. Otherwise such a child could
  // hold a copy of the stdin pipe, and closing it here would no longer give the reader an end of
  // file.
  if (with_pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) fail("pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) fail("fork failed");
  if (pid_ == 0) {
    // A test that dies must not leave X servers behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come any more. A changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(127);
    if (with_pipes) {
      // The copies made by dup2 do not carry close-on-exec, so they survive execve while the
      // original pipe ends close.
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
    }
    // Cleared in the child only, so this program alone inherits the descriptor under its old
    // number.
    if (extra_fd >= 0) fcntl(extra_fd, F_SETFD, 0);
    // In a group of its own the child is not hit by a Ctrl-C meant for the test's foreground
    // group.
    setpgid(0, 0);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    // _exit skips the exit handlers and the buffered output that the child copied from the parent.
    _exit(127);
  }
  if (with_pipes) {
    // The parent must drop the child's ends: with out[1] still open here, read_line would never
    // see the end of the output.
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
  }
}

Process::~Process() { stop(); }

// Also reaps: once the child has exited, waitpid frees its id, and pid_ becomes -1 so that no
// later signal goes to an unrelated process with the same number.
bool Process::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Closing standard input comes first, so a child that reads until end of file can leave by itself.
// Then come SIGTERM, up to ten seconds of waiting, and SIGKILL. A second call finds every field at
// -1 and does nothing.
void Process::stop() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const bool ended = eventually([&] { return !alive(); }, 10s);
    if (!ended && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
}

// One read may bring several lines or part of one. After reading "a\nb" the call returns "a" and
// keeps "b" for the next call. The buffer is searched before the deadline is checked, so a
// complete line already held is returned even when no time is left.
std::optional<std::string> Process::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline decides.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    // At the end of the output an unfinished last line stays in the buffer and is not returned.
    if (got <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
}

void Process::write_line(const std::string& line) {
  const std::string text = line + "\n";
  // A partial write counts as a failure too, as the child would otherwise wait for the rest of the
  // line.
  if (stdin_fd_ < 0 || write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    fail("cannot write to the child");
}

XSession::XSession() : XSession(Options{}) {}

XSession::XSession(Options options) {
  // Xvfb picks a free display number itself and writes it to this pipe once it listens.
  // -noreset keeps keymap changes when short-lived tools (setxkbmap) disconnect; a short
  // auto-repeat delay lets hotkey tests see repeats while a key is held.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) fail("pipe failed");
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  server_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "640x480x24",
                               "-nolisten", "tcp", "-noreset", "-ardelay", "150", "-arinterval", "30"},
      env, false, ready[1]);
  // With our copy of the write end closed, a server that dies makes the read below return 0, which
  // ends the wait early.
  close(ready[1]);
  std::string number;
  pollfd fd{ready[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The number may come in pieces, so only the newline proves it complete: "1" followed by "2\n"
  // is display 12.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&fd, 1, 500) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) fail("Xvfb did not start");
  display_ = ":" + number.substr(0, number.find('\n'));

  connection_.reset(xcb_connect(display_.c_str(), nullptr));
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for.
  if (xcb_connection_has_error(connection_.get()) != 0) fail("cannot connect to " + display_);
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;

  if (options.window_manager) {
    const std::string name(name_of(options.manager));
    window_manager_ = std::make_unique<Process>(window_manager_command(options.manager), environment(), false);
    // The root must name a window whose own property names that same window, which is how a
    // running manager shows itself under EWMH.
    const bool managing = eventually([&] {
      const auto check = property(root_, "_NET_SUPPORTING_WM_CHECK");
      return !check.empty() && property(check.front(), "_NET_SUPPORTING_WM_CHECK") == check;
    });
    if (!managing) fail(name + " did not start");
    // The manager announces itself before it takes on new windows: wait until a probe
    // window is really managed, mapping a fresh one if an early one slipped past it.
    bool probed = false;
    // Fifteen attempts of two seconds bound this wait at about 30 seconds. Each probe is destroyed
    // whether or not it was seen, so none stays behind in the client list.
    for (int attempt = 0; attempt < 15 && !probed; ++attempt) {
      const xcb_window_t probe = create_own_window("probe");
      probed = eventually(
          [&] {
            const auto managed = client_list();
            return std::find(managed.begin(), managed.end(), probe) != managed.end();
          },
          2s);
      xcb_destroy_window(connection_.get(), probe);
      xcb_flush(connection_.get());
    }
    if (!probed) fail(name + " does not manage windows");
  }
  if (options.compositor) {
    compositor_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/picom", "--backend", "xrender", "--config", "/dev/null"}, environment(),
        false);
    // A compositor for screen 0 owns this selection while it runs, so any owner means that
    // compositing is on.
    const xcb_atom_t selection = atom("_NET_WM_CM_S0");
    const bool compositing = eventually([&] {
      const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
          connection_.get(), xcb_get_selection_owner(connection_.get(), selection), nullptr));
      return owner && owner->owner != XCB_NONE;
    });
    if (!compositing) fail("picom did not start");
  }
}

XSession::~XSession() {
  // Clients go before the server they are connected to, so that they are not cut off while still
  // running.
  compositor_.reset();
  window_manager_.reset();
  connection_.reset();
  server_.reset();
}

std::vector<std::string> XSession::environment() const {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // WAYLAND_DISPLAY goes as well, since a toolkit that finds it may open its windows there
    // instead of on this X server.
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=")) continue;
    env.emplace_back(text);
  }
  env.push_back("DISPLAY=" + display_);
  return env;
}

xcb_atom_t XSession::atom(const std::string& name) {
  // The 0 asks the server to create an unknown name, so an atom comes back even before another
  // client has used it.
  const auto cookie = xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// Reads properties made of 32-bit values. A missing window, a missing property and one of another
// format all give an empty list.
std::vector<std::uint32_t> XSession::property(xcb_window_t window, const std::string& name) {
  const auto cookie =
      xcb_get_property(connection_.get(), 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1U << 16);
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
  if (!reply || reply->type == XCB_NONE || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes make 3 values.
  return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

bool XSession::has_property(xcb_window_t window, const std::string& name) {
  // Asking for zero length brings back the type without the data, so this also finds text
  // properties, which property() would drop.
  const auto cookie = xcb_get_property(connection_.get(), 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
  return reply && reply->type != XCB_NONE;
}

std::vector<xcb_window_t> XSession::client_list() { return property(root_, "_NET_CLIENT_LIST"); }

xcb_window_t XSession::active_window() {
  const auto values = property(root_, "_NET_ACTIVE_WINDOW");
  return values.empty() ? XCB_NONE : values.front();
}

bool XSession::exists(xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
  // An unknown window makes the server answer with an error, which xcb gives as a null reply.
  return reply != nullptr;
}

bool XSession::viewable(xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
  // Viewable also needs every ancestor to be mapped, so a mapped window inside an unmapped frame
  // does not count.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<std::uint32_t> XSession::wm_state(xcb_window_t window) {
  const auto values = property(window, "WM_STATE");
  if (values.empty()) return std::nullopt;
  // The state is the first value of WM_STATE; the icon window follows it.
  return values.front();
}

bool XSession::above(xcb_window_t window) {
  const auto states = property(window, "_NET_WM_STATE");
  const xcb_atom_t above_atom = atom("_NET_WM_STATE_ABOVE");
  for (const auto state : states) {
    if (state == above_atom) return true;
  }
  return false;
}

// Translates the window's own corner to root coordinates, because under a manager that adds a
// frame the plain geometry is relative to that frame. {-1, -1} stands for failure but can also be
// a real position.
std::pair<int, int> XSession::position(xcb_window_t window) {
  const Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
      connection_.get(), xcb_translate_coordinates(connection_.get(), window, root_, 0, 0), nullptr));
  if (!reply) return {-1, -1};
  return {reply->dst_x, reply->dst_y};
}

Rgb XSession::pixel(int x, int y) {
  const auto cookie = xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                    static_cast<std::int16_t>(y), 1, 1, ~0U);
  const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_.get(), cookie, nullptr));
  // A point outside the root window is an error on the server, so it ends here as -1 in each
  // channel.
  if (!reply || xcb_get_image_data_length(reply.get()) < 3) return {-1, -1, -1};
  // 24-bit TrueColor in 32-bit pixels, least significant byte first: blue, green, red.
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  // Bytes 10, 20, 30 in memory come back as red 30, green 20, blue 10.
  return {data[2], data[1], data[0]};
}

xcb_window_t XSession::create_own_window(const std::string& title) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // The title is set before the window is mapped, so a manager can read it when it first handles
  // the window.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_map_window(c, window);
  // xcb buffers requests; without the flush the window might not appear until some later call.
  xcb_flush(c);
  return window;
}

// Looks the program up on PATH, runs it and waits for it to end. An exit code of 3 returns 3; a
// failed start or a death by signal returns -1.
int run_on_display(const std::string& display, const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) env.emplace_back(*entry);
  }
  env.push_back("DISPLAY=" + display);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, arg_pointers[0], nullptr, nullptr, arg_pointers.data(), env_pointers.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so only other errors give up.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnly::testing

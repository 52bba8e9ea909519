/*
 * Starts a session bus, then KWin on that bus, all inside one temporary folder that holds the bus
 * socket, the runtime and home folders and the session script. The script reports the XWayland
 * display through a file, which the constructor waits for and reads into display_. Clients get the
 * finished values through environment(), and the destructor ends both processes before it deletes
 * the folder.
 */
#include "kwin_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tarnly::testing {
namespace {

// Leaves out the variables that lead to the desktop the tests run on, so a child reaches only the
// bus and displays added afterwards.
std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
        text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("XDG_RUNTIME_DIR=") ||
        text.starts_with("XDG_SESSION_TYPE="))
      continue;
    env.emplace_back(text);
  }
  return env;
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

KwinSession::KwinSession() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnly-kwin-XXXXXX").string();
  // mkdtemp replaces the X's in `pattern` itself, so the string holds the real name only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the KWin session");
  folder_ = pattern;
  std::filesystem::create_directories(folder_ / "runtime");
  std::filesystem::create_directories(folder_ / "home");
  ::chmod((folder_ / "runtime").c_str(), 0700);

  // --nofork keeps the daemon under the process id that Process started and later ends. The pipes
  // are needed because the address is read from its standard output.
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + (folder_ / "bus").string()},
      inherited_environment(), true);
  const auto address = bus_->read_line();
  if (!address || address->empty()) throw std::runtime_error("the session bus did not start");
  bus_address_ = *address;

  // KWin starts the session program once XWayland is up; it tells the display and lives
  // until KWin closes its standard input.
  const std::filesystem::path session = folder_ / "session.sh";
  {
    // The display is written to display.part and then renamed, so whoever sees the file `display`
    // finds it complete. The inner block closes the stream, which puts the script on disk before
    // KWin runs it.
    std::ofstream out(session);
    out << "#!/bin/sh\necho \"$DISPLAY\" > '" << (folder_ / "display.part").string() << "'\nmv '"
        << (folder_ / "display.part").string() << "' '" << (folder_ / "display").string() << "'\nexec cat >/dev/null\n";
  }
  ::chmod(session.c_str(), 0700);

  // One window rule, as a user may have: windows of the class "tarnlyprotected" are never
  // minimised (KWin then keeps such a window on screen when asked to minimise it).
  std::filesystem::create_directories(folder_ / "home" / ".config");
  {
    std::ofstream out(folder_ / "home" / ".config" / "kwinrulesrc");
    out << "[General]\ncount=1\nrules=protected\n\n[protected]\nDescription=Never minimised\n"
           "wmclass=tarnlyprotected\nwmclassmatch=1\nminimize=false\nminimizerule=2\n";
  }

  auto env = inherited_environment();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
  env.push_back("HOME=" + (folder_ / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder_ / "home" / ".config").string());
  // Software painting: no GPU here, and the test looks at window state, not pixels.
  env.push_back("KWIN_COMPOSE=Q");
  kwin_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/kwin_wayland", "--virtual", "--xwayland", "--socket", "wayland-tarnly",
                               "--width", "1024", "--height", "768", "--exit-with-session", session.string()},
      env, false);
  // A KWin that exits also ends the wait, so a failed start need not take the full 60 seconds; the
  // second check tells the two outcomes apart.
  if (!eventually([&] { return std::filesystem::exists(folder_ / "display") || !kwin_->alive(); }, 60s) ||
      !kwin_->alive())
    throw std::runtime_error(
        "kwin_wayland did not start (if it says it cannot set its capabilities, run `setcap -r "
        "/usr/bin/kwin_wayland` as scripts/setup.sh does)");
  display_ = first_line(folder_ / "display");
}

KwinSession::~KwinSession() {
  // KWin is a client of the bus and goes first. The error_code form of remove_all then reports a
  // failure without throwing out of the destructor.
  kwin_.reset();
  bus_.reset();
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

std::vector<std::string> KwinSession::environment() const {
  auto env = inherited_environment();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
  // The name matches the --socket argument and is looked up inside XDG_RUNTIME_DIR, so sessions
  // with separate folders can share it.
  env.push_back("WAYLAND_DISPLAY=wayland-tarnly");
  env.push_back("DISPLAY=" + display_);
  env.push_back("XDG_SESSION_TYPE=wayland");
  return env;
}

}  // namespace tarnly::testing

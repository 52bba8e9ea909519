#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "x_session.hpp"

// A private headless KDE window manager for tests: its own session bus (dbus-daemon) and
// `kwin_wayland --virtual --xwayland`, each started by the test and ended by its
// process id. X11 clients reach it through its XWayland display.
namespace tarnly::testing {

class KwinSession {
 public:
  KwinSession();
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;
  ~KwinSession();

  [[nodiscard]] const std::string& bus_address() const { return bus_address_; }
  // The XWayland display, such as ":1".
  [[nodiscard]] const std::string& display() const { return display_; }
  // This process's environment with the session's bus, display and runtime folder.
  [[nodiscard]] std::vector<std::string> environment() const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string bus_address_;
  std::string display_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> kwin_;
};

}  // namespace tarnly::testing

#include "shells/gtk/display_loss.hpp"

#include <X11/Xlib.h>

#include <iostream>
#include <utility>

namespace tarnly::shell {
namespace {

// The guard that exists now and the handler that was installed before it (GDK's).
DisplayLossGuard* active_guard = nullptr;
XIOErrorHandler previous_handler = nullptr;
std::function<void()>* active_undo = nullptr;

int on_display_lost(Display* display) {
  if (active_undo != nullptr && *active_undo) {
    std::cerr << "tarnly: the connection to the display was lost; undoing every change first\n";
    // Once only, even if the undo itself meets the broken connection again.
    std::function<void()> undo = std::exchange(*active_undo, nullptr);
    try {
      undo();
    } catch (const std::exception& error) {
      std::cerr << "tarnly: undoing the changes failed: " << error.what() << '\n';
    }
  }
  return previous_handler != nullptr ? previous_handler(display) : 1;
}

}  // namespace

DisplayLossGuard::DisplayLossGuard(std::function<void()> undo) : undo_(std::move(undo)) {
  active_guard = this;
  active_undo = &undo_;
  previous_handler = XSetIOErrorHandler(on_display_lost);
}

DisplayLossGuard::~DisplayLossGuard() {
  if (active_guard != this) return;
  XSetIOErrorHandler(previous_handler);
  active_guard = nullptr;
  active_undo = nullptr;
}

}  // namespace tarnly::shell

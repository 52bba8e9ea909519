#pragma once

#include <functional>

namespace tarnly::shell {

// When GTK's connection to the X server breaks (xkill of our window, a display that
// goes away), GDK ends the process from inside Xlib and no exit path of ours runs. The
// window backend has a connection of its own, which outlives ours when only our client
// was killed: while a DisplayLossGuard exists, `undo` runs on it first. Where that
// connection is gone too, the guardian restores from the journal.
//
// Xlib's handler takes no user data, so the one guard of the process is reached through
// a single static pointer; at most one guard exists at a time.
class DisplayLossGuard {
 public:
  explicit DisplayLossGuard(std::function<void()> undo);
  DisplayLossGuard(const DisplayLossGuard&) = delete;
  DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;
  ~DisplayLossGuard();

 private:
  std::function<void()> undo_;
};

}  // namespace tarnly::shell

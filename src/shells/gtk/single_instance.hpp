#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shells/gtk/gobject.hpp"

namespace tarnly::shell {

// One running instance per user session, keyed on the app identifier through
// GtkApplication's name on the session bus. The application object also runs the
// event loop.
class SingleInstance {
 public:
  struct Hooks {
    std::function<void()> ready;          // once, when the event loop has started
    std::function<void()> second_launch;  // whenever another launch was handed over
    std::function<void()> exit;           // once, when the loop has ended (the exit event)
  };
  // Every hook runs on the event-loop thread.
  explicit SingleInstance(Hooks hooks);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Registers on the session bus. False when another instance already runs: the
  // launch has then been handed to it and this process should end with 0.
  // Throws std::runtime_error when the application cannot be registered.
  bool claim();

  // Runs the event loop until quit(); answers the loop's exit status.
  int run();
  void quit();

  // Gives up the app's name on the session bus while this process still has work to do
  // before it ends, so a launch in that time starts a new instance instead of being
  // handed to one that is leaving.
  void release();

  [[nodiscard]] GtkApplication* application() const { return application_.get(); }

 private:
  static void on_activate(GApplication* application, gpointer self);

  static void on_shutdown(GApplication* application, gpointer self);

  Hooks hooks_;
  bool started_ = false;
  GObjectPtr<GtkApplication> application_;
};

}  // namespace tarnly::shell

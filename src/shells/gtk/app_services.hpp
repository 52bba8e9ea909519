#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/calls.hpp"

namespace tarnly::shell {

// shell:window.set_title — the page's own window, nothing else of it.
class WindowTitleService final : public host::Service {
 public:
  static const std::array<host::Operation<WindowTitleService>, 1> operations;

  // `window` answers the page's window, or null before it exists.
  explicit WindowTitleService(std::function<GtkWindow*()> window) : window_(std::move(window)) {}

 private:
  void set_title(const host::Arguments& in, host::Reply reply);

  std::function<GtkWindow*()> window_;
};

// shell:session.modified_windows / .mark_modified — the page's record of the windows it
// changed, kept in the host so that it outlives the page (the page is ended while the
// window is hidden and loads again when it is shown). Event-loop thread only.
class SessionService final : public host::Service {
 public:
  static const std::array<host::Operation<SessionService>, 2> operations;

 private:
  void modified_windows(host::Reply reply) const;
  void mark_modified(const host::Arguments& in, host::Reply reply);

  std::vector<std::string> modified_;  // window ids, in the order first changed
};

}  // namespace tarnly::shell
